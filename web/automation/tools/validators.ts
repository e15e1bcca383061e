/** The argument checks of the page tools; each fails with a sentence that names the argument. */
import { booleanSuffixText, sampleBudgetText } from "./texts";

/** Most samples (frames times channels) an agent tool may make a sound hold: 32 Mi, 128 MiB. */
export const maxAutomationSamples = 33_554_432;

/**
 * A finite number value (never a numeric text) from `min` to `max`, and whole when `integer`
 * is set; returns it.
 */
export function checkNumber(
  value: unknown,
  name: string,
  min: number,
  max: number,
  integer = false,
): number {
  if (
    typeof value !== "number" ||
    !Number.isFinite(value) ||
    value < min ||
    value > max ||
    (integer && !Number.isInteger(value))
  ) {
    const kind = integer ? "an integer" : "a number";
    throw new Error(`${name} must be ${kind} from ${String(min)} to ${String(max)}`);
  }
  return value;
}

/** One of the allowed values, compared strictly (the number 16, not the text 16); returns it. */
export function checkChoice<T>(value: unknown, allowed: readonly T[], kind: string): T {
  if (!allowed.includes(value as T)) {
    throw new Error(`Invalid ${kind}; use ${allowed.join(", ")}`);
  }
  return value as T;
}

/** Fails when a sound of these frames and channels would hold more than the agent budget. */
export function checkSampleBudget(frames: number, channels: number): void {
  if (frames * channels > maxAutomationSamples) throw new Error(sampleBudgetText);
}

/** A boolean argument, or `fallback` when it is not given. */
export function checkBoolean(value: unknown, name: string, fallback = false): boolean {
  if (value === undefined) return fallback;
  if (typeof value !== "boolean") throw new Error(name + booleanSuffixText);
  return value;
}
