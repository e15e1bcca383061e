import { resampledLength } from "./conversions";
import { editTooLargeText } from "./editTexts";
import type { Sound } from "./sound";

/**
 * The most bytes of samples one paste or import may take: the converted sound plus the edited
 * result. A 1 Hz file taken into a 192 kHz sound would otherwise ask for gigabytes and bring the
 * page down; ordinary edits stay far below this.
 */
export const maxEditBytes = 2_147_483_648;

/**
 * `sound` converted to the rate and channel count of `target` (linear resampling, channel
 * mapping), for putting in place of `replaced` frames of it; the same object when the formats
 * already match. Fails with a sentence, before anything is allocated, when the conversion and the
 * edited result together would exceed `maxEditBytes`.
 */
export function conformForInsert(sound: Sound, target: Sound, replaced: number): Sound {
  const frames =
    sound.sampleRate === target.sampleRate
      ? sound.length
      : resampledLength(sound.length, sound.sampleRate, target.sampleRate);
  const converted = frames * Math.max(sound.channelCount, target.channelCount);
  const result = (target.length - replaced + frames) * target.channelCount;
  if (!((converted + result) * 4 <= maxEditBytes)) throw new Error(editTooLargeText);
  return sound.conform(target.sampleRate, target.channelCount);
}
