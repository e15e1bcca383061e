/** Decibels relative to full scale to a linear gain: 0 dB is 1. */
export function dbToGain(db: number): number {
  return Math.pow(10, db / 20);
}

/** A linear value to decibels relative to full scale; 0 gives −∞. */
export function gainToDb(gain: number): number {
  return 20 * Math.log10(gain);
}
