/**
 * The nearest integer, halves going toward positive infinity (2.5 → 3, −2.5 → −2, −0.5 → 0).
 * `Math.round` rounds the same way but answers −0 for inputs in [−0.5, −0]; adding 0 turns that into +0.
 */
export function round(x: number): number {
  return Math.round(x) + 0;
}
