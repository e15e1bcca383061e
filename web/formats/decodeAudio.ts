import { Sound, SoundTooLongError, maxChannels } from "../engine/sound";
import type { DecodedAudio } from "./decodedAudio";
import { SoundLimitError, checkSoundLimit, type SoundLimit } from "./soundLimit";
import { decoderStoppedText, notASoundText } from "./texts";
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

/**
 * The platform decoder's result as a sound: its rate and copies of its first eight channels,
 * made only when it is within `limit`.
 */
function platformSound(audio: PlatformAudio, limit?: SoundLimit): Sound {
  const count = Math.min(audio.numberOfChannels, maxChannels);
  if (count > 0) checkSoundLimit(limit, audio.getChannelData(0).length, count);
  const channels: Float32Array[] = [];
  for (let c = 0; c < count; c++) channels.push(audio.getChannelData(c).slice());
  return new Sound(audio.sampleRate, channels);
}

/** One MiB. */
const mebibyte = 1_048_576;

/**
 * How long the platform decoder may take over `byteCount` bytes before the file is given up as
 * unreadable, in milliseconds. The decoder reports no progress, so the bound is 5 s plus an
 * allowance for the work the bytes can hold:
 * - Compressed files, 2 s per MiB. The slowest decoding measured here, a 96 kbit/s Opus file in
 *   the web view with the machine busy, took about 1.2 s per MiB, so a decoder at work is not cut
 *   off; a file that never answers is given up within 25 s for 10 MiB (it was 11 minutes).
 * - Bytes that begin like WAV and that the WAV reader refused (compressed WAV encodings, damaged
 *   headers), 0.25 s per MiB: ADPCM, the densest of them, holds 4 samples per byte, which a
 *   decoder turns out at hundreds of MiB a second, so 0.25 s per MiB leaves a wide margin over
 *   the time the decodable samples take, and a damaged WAV is answered within 5 s of that.
 * On the desktop the native decoder answers for such files itself (and gives up on a decoder that
 * makes no progress for a few seconds), so this bound is the browser's and the fallback's.
 */
export function decodeTimeLimit(byteCount: number, looksLikeWav = false): number {
  return 5_000 + ((looksLikeWav ? 250 : 2_000) * byteCount) / mebibyte;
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
 * A decoder outside the page (the desktop's native decoder): the file's sound, or a failure. A
 * failure whose message is the one failure text is the decoder's verdict on the file; any other
 * means the decoder could not serve, and the platform decoder tries instead.
 */
export type NativeAudioDecoder = (bytes: Uint8Array) => Promise<DecodedAudio>;

/**
 * Throws where a native decoder's failure settles the file: a sound too long to hold or larger
 * than the caller's limit, the decoder's verdict (as the one failure text), and a decoder that
 * stopped answering (a read that never returns or a decoder that hangs would do the same again
 * here). Returns for any other: the decoder could not serve, and the platform decoder tries.
 */
export function throwNativeVerdict(error: unknown): void {
  if (error instanceof SoundTooLongError || error instanceof SoundLimitError) throw error;
  // The desktop's calls reject with the native side's message itself.
  const message = error instanceof Error ? error.message : error;
  if (message === notASoundText || message === decoderStoppedText) throw new Error(message);
}

/**
 * The WAV reader's result, or null where it refuses the bytes (another decoder may know them). A
 * sound too long to hold, or larger than `limit`, is so for any decoder: that refusal stands.
 */
export function readWavOrNull(bytes: Uint8Array, limit?: SoundLimit): DecodedAudio | null {
  if (!isWav(bytes)) return null;
  try {
    return readWav(bytes, limit);
  } catch (error) {
    if (error instanceof SoundTooLongError || error instanceof SoundLimitError) throw error;
    return null;
  }
}

/**
 * Decodes any sound file the editor opens. WAV files go through the editor's own reader, which
 * keeps their exact samples and depth; everything else, and every WAV file that reader refuses,
 * goes to the native decoder where there is one (at the file's own rate), and otherwise, or when
 * it cannot serve, to the platform decoder, whose output comes at its own rate. Either way the
 * sound is saved as 16-bit. A sound larger than `limit` is refused with its text before the page
 * makes or copies its channels (the native decoder, given the same limit, refuses it before it
 * is taken in).
 */
export async function decodeAudio(
  bytes: Uint8Array,
  decode: PlatformAudioDecoder,
  native?: NativeAudioDecoder,
  limit?: SoundLimit,
): Promise<DecodedAudio> {
  // An empty file is no sound; the web view's decoder never answers for one.
  if (bytes.length === 0) throw new Error(notASoundText);
  // The platform decoder may know an encoding the WAV reader refuses; only its failure is reported.
  const wav = readWavOrNull(bytes, limit);
  if (wav) return wav;
  if (native) {
    try {
      return await native(bytes);
    } catch (error) {
      throwNativeVerdict(error);
    }
  }
  let sound: Sound;
  try {
    const decoding = new Promise<PlatformAudio>((resolve) => resolve(decode(bytes.slice().buffer)));
    sound = platformSound(
      await withinTimeLimit(decoding, decodeTimeLimit(bytes.length, isWav(bytes))),
      limit,
    );
  } catch (error) {
    if (error instanceof SoundLimitError) throw error;
    throw new Error(notASoundText);
  }
  return { sound, bitDepth: 16, wav: false };
}
