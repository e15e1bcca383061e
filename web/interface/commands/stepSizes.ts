/**
 * How much work a step is: the samples (frames × channels) it reads plus those it writes. Each
 * step rebuilds the sounds it changes whole, so on a long sound this, not the selection, decides
 * how long the page is busy; per sample read or written the steps cost about the same (see
 * `visibleWorkSamples`). Pure arithmetic on sizes, so nothing is scanned to find it.
 */

/** What the sizes are taken from: a sound, or just its size. */
export interface SoundSize {
  readonly sampleRate: number;
  readonly length: number;
  readonly channelCount: number;
}

/** A range of frames, as [start, end). */
export type FrameRange = readonly [number, number];

/**
 * A sine costs about twelve times as much to make as a sample costs to copy (measured: a minute
 * of tone goes in 60 ms slower than a minute of silence).
 */
const toneSampleCost = 12;

/**
 * Reading the cut, mixing it, levelling, fading and measuring the clip go over the clip's
 * samples about six times (measured: a 5-minute stereo cut took as long as six copies of it).
 */
const clipPasses = 6;

const samples = (frames: number, channels: number) => Math.max(0, frames) * channels;

/**
 * An effect over a range: the whole sound is read and a new one written; `extraPass` for an
 * effect that reads its range once more first (normalising looks for the peak).
 */
export function effectSize(sound: SoundSize, [start, end]: FrameRange, extraPass = false): number {
  const all = samples(sound.length, sound.channelCount);
  return 2 * all + (extraPass ? samples(end - start, sound.channelCount) : 0);
}

/** Deleting a range: what remains is read and written. */
export function removeSize(sound: SoundSize, [start, end]: FrameRange): number {
  return 2 * samples(sound.length - (end - start), sound.channelCount);
}

/** Copying a range (copy, trim, and the clipboard's part of cut). */
export function copySize(sound: SoundSize, [start, end]: FrameRange): number {
  return 2 * samples(end - start, sound.channelCount);
}

/** Frames `inserted` takes up once brought to `rate`. */
function framesAt(inserted: SoundSize, rate: number): number {
  return inserted.sampleRate === rate
    ? inserted.length
    : Math.round((inserted.length * rate) / inserted.sampleRate);
}

/**
 * Putting `inserted` in place of a range of `target`: the conversion to the target's rate and
 * channels when they differ, then the new sound read together and written.
 */
export function insertSize(
  target: SoundSize,
  [start, end]: FrameRange,
  inserted: SoundSize,
): number {
  const frames = framesAt(inserted, target.sampleRate);
  const converts =
    inserted.sampleRate !== target.sampleRate || inserted.channelCount !== target.channelCount;
  const conversion = converts
    ? samples(inserted.length, inserted.channelCount) + samples(frames, target.channelCount)
    : 0;
  return conversion + 2 * samples(target.length - (end - start) + frames, target.channelCount);
}

/** Making `frames` of a tone (one buffer, shared by the channels). */
export function toneSize(frames: number): number {
  return toneSampleCost * Math.max(0, frames);
}

/** Mixing the channels down to one. */
export function monoSize(sound: SoundSize): number {
  return samples(sound.length, sound.channelCount + 1);
}

/**
 * Bringing a sound to `count` channels at its own rate: only mixing down to one writes samples,
 * as more channels share the buffers there are.
 */
export function channelsSize(sound: SoundSize, count: number): number {
  return count === 1 && sound.channelCount > 1 ? monoSize(sound) : 0;
}

/** Mixing layers at `rate`: every heard layer read, the mix written. */
export function mixSize(heard: readonly SoundSize[], rate: number): number {
  let read = 0;
  let frames = 0;
  let channels = 0;
  for (const sound of heard) {
    read += samples(sound.length, sound.channelCount);
    frames = Math.max(frames, framesAt(sound, rate));
    channels = Math.max(channels, sound.channelCount);
  }
  return read + samples(frames, channels);
}

/** Measuring a range: read once. */
export function analysisSize(sound: SoundSize, [start, end]: FrameRange): number {
  return samples(end - start, sound.channelCount);
}

/** Preparing a clip from a range. */
export function clipSize(sound: SoundSize, [start, end]: FrameRange): number {
  return clipPasses * samples(end - start, sound.channelCount);
}
