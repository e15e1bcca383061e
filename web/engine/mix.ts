import { addAverage } from "./averaging";
import { isChannelCount, resampledLength } from "./conversions";
import type { Layer } from "./layer";
import { Sound } from "./sound";
import { invalidSoundText, mixTooLargeText } from "./texts";

/** The most bytes a mix may take, counting the converted inputs and the result. */
const mixByteLimit = 1_073_741_824;

/**
 * The average of `sounds` at `sampleRate` with `channelCount` channels, as long as the longest.
 * Shorter sounds stop contributing at their end while the divisor stays the number of sounds.
 * One sound comes back conformed (possibly the very same object).
 *
 * The size limit guards the memory a mix or a conversion takes. A lone sound already in the
 * wanted format takes none: it comes back as it is, at any length, so that a long one-layer
 * document can still be played and saved as WAV.
 */
export function mixSounds(
  sounds: readonly Sound[],
  sampleRate: number,
  channelCount: number,
): Sound {
  if (!(sampleRate > 0) || !isChannelCount(channelCount)) throw new Error(invalidSoundText);
  if (sounds.length === 0) return Sound.empty(sampleRate, channelCount);
  if (sounds.length === 1) {
    const [sound] = sounds;
    if (sound.sampleRate === sampleRate && sound.channelCount === channelCount) return sound;
  }
  let total = 0;
  let longest = 0;
  for (const sound of sounds) {
    const length = resampledLength(sound.length, sound.sampleRate, sampleRate);
    total += length;
    if (length > longest) longest = length;
  }
  const bytes = (total + longest) * channelCount * 4;
  if (!(bytes <= mixByteLimit)) throw new Error(mixTooLargeText);
  const conformed = sounds.map((sound) => sound.conform(sampleRate, channelCount));
  if (conformed.length === 1) return conformed[0];
  let length = 0;
  for (const sound of conformed) if (sound.length > length) length = sound.length;
  const count = conformed.length;
  const channels: Float32Array[] = [];
  for (let c = 0; c < channelCount; c++) {
    const out = new Float32Array(length);
    addAverage(
      out,
      conformed.map((sound) => sound.channels[c]),
      count,
    );
    channels.push(out);
  }
  return new Sound(sampleRate, channels);
}

/**
 * The mix of the enabled layers that hold at least one frame, at `sampleRate` (by default the
 * first layer's rate) with the largest channel count among them, or the first layer's count when
 * none is heard.
 */
export function mixLayers(layers: readonly Layer[], sampleRate?: number): Sound {
  if (layers.length === 0) throw new Error(invalidSoundText);
  const first = layers[0].sound;
  const rate = sampleRate ?? first.sampleRate;
  const heard = layers
    .filter((layer) => layer.enabled && layer.sound.length > 0)
    .map((layer) => layer.sound);
  let count = 0;
  for (const sound of heard) if (sound.channelCount > count) count = sound.channelCount;
  if (count === 0) count = first.channelCount;
  return mixSounds(heard, rate, count);
}
