import { Sound, SoundTooLongError, maxChannels } from "../engine/sound";
import type { DecodedAudio } from "./decodedAudio";
import { notASoundText } from "./texts";
import { isWav } from "./wavFormat";
import { readWav } from "./wavReader";

/** What the platform's audio decoder hands back; a Web Audio `AudioBuffer` is one. */
export interface PlatformAudio {
  readonly sampleRate: number;
  readonly numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

/**
 * The platform's audio decoder, for example the shared audio context's `decodeAudioData`.
 * It may take over the buffer it is given.
 */
export type PlatformAudioDecoder = (data: ArrayBuffer) => Promise<PlatformAudio>;

/** The platform decoder's result as a sound: its rate and copies of its first eight channels. */
function platformSound(audio: PlatformAudio): Sound {
  const count = Math.min(audio.numberOfChannels, maxChannels);
  const channels: Float32Array[] = [];
  for (let c = 0; c < count; c++) channels.push(audio.getChannelData(c).slice());
  return new Sound(audio.sampleRate, channels);
}

/**
 * How long the platform decoder may take over `byteCount` bytes before the file is given up as
 * unreadable, in milliseconds: a minute, and another minute for every MiB. The decoder reports no
 * progress, so the bound scales with the input instead. The slowest decoding measured here, a
 * 96 kbit/s Opus file with the machine busy, took about 1.2 s per MiB; a file at a tenth of that
 * bit rate holds ten times the sound per byte, and the bound leaves a factor of five over that,
 * so a decoder at work is never cut off. It ends only a decoder that will never answer, which
 * would otherwise hold the open, and every agent call queued behind it, for good.
 */
export function decodeTimeLimit(byteCount: number): number {
  return 60_000 * (1 + byteCount / 1_048_576);
}

/** The decoder's answer, or a failure once `limit` milliseconds have passed without one. */
function withinTimeLimit<T>(answer: Promise<T>, limit: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expiry = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(notASoundText)), limit);
  });
  return Promise.race([answer, expiry]).finally(() => clearTimeout(timer));
}

/**
 * Decodes any sound file the editor opens. WAV files go through the editor's own reader, which
 * keeps their exact samples and depth; everything else, and every WAV file that reader refuses,
 * goes to the platform decoder, whose output comes at its own rate and is saved as 16-bit.
 */
export async function decodeAudio(
  bytes: Uint8Array,
  decode: PlatformAudioDecoder,
): Promise<DecodedAudio> {
  // An empty file is no sound; the web view's decoder never answers for one.
  if (bytes.length === 0) throw new Error(notASoundText);
  if (isWav(bytes)) {
    try {
      return readWav(bytes);
    } catch (error) {
      // The platform decoder may know the encoding; only its failure is reported. A sound too
      // long to hold is too long for any decoder.
      if (error instanceof SoundTooLongError) throw error;
    }
  }
  let sound: Sound;
  try {
    const decoding = new Promise<PlatformAudio>((resolve) => resolve(decode(bytes.slice().buffer)));
    sound = platformSound(await withinTimeLimit(decoding, decodeTimeLimit(bytes.length)));
  } catch {
    throw new Error(notASoundText);
  }
  return { sound, bitDepth: 16, wav: false };
}
