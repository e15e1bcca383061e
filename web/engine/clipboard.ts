import { resampledLength } from "./conversions";
import { conversionTooLargeText, editTooLargeText } from "./editTexts";
import type { Sound } from "./sound";

/**
 * The most bytes of samples one paste, import or generated insert may take: the buffers that
 * converting the inserted sound makes, plus the edited result. A 1 Hz file taken into a 192 kHz
 * sound would otherwise ask for gigabytes and bring the page down; an hour of stereo at 48 kHz
 * (1.38 GB) stays within it.
 */
export const maxEditBytes = 2_147_483_648;

/**
 * The samples that `conform` makes anew when it brings `sound` to `rate` and `count` channels,
 * `frames` long: none when the formats match. Resampling makes one buffer for every distinct
 * buffer (one that stands in several channels is resampled once); a mix down to one channel makes
 * one more; any other channel mapping reuses the buffers it has.
 */
function convertedSamples(sound: Sound, rate: number, count: number, frames: number): number {
  const buffers = rate === sound.sampleRate ? 0 : new Set(sound.channels).size;
  const mean = count === 1 && sound.channelCount > 1 ? 1 : 0;
  return (buffers + mean) * frames;
}

/**
 * Fails with a sentence when the buffers that converting `sound` to the format of `target` and
 * putting it in place of `replaced` frames of it would really make exceed `maxEditBytes`; makes
 * nothing, so a refusal can be told before any work starts.
 */
export function checkInsert(sound: Sound, target: Sound, replaced: number): void {
  const rate = target.sampleRate;
  const count = target.channelCount;
  const frames =
    sound.sampleRate === rate
      ? sound.length
      : resampledLength(sound.length, sound.sampleRate, rate);
  const converted = convertedSamples(sound, rate, count, frames);
  // Replacing nothing with nothing gives the target itself back.
  const result = replaced === 0 && frames === 0 ? 0 : (target.length - replaced + frames) * count;
  if (!((converted + result) * 4 <= maxEditBytes)) {
    throw new Error(converted > 0 ? conversionTooLargeText : editTooLargeText);
  }
}

/**
 * `sound` converted to the rate and channel count of `target` (linear resampling, channel
 * mapping), for putting in place of `replaced` frames of it; the same object when the formats
 * already match. Fails as `checkInsert` does, before anything is allocated.
 */
export function conformForInsert(sound: Sound, target: Sound, replaced: number): Sound {
  checkInsert(sound, target, replaced);
  return sound.conform(target.sampleRate, target.channelCount);
}
