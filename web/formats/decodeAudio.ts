import { Sound, maxChannels } from "../engine/sound";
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
 * Decodes any sound file the editor opens. WAV files go through the editor's own reader, which
 * keeps their exact samples and depth; everything else, and every WAV file that reader refuses,
 * goes to the platform decoder, whose output comes at its own rate and is saved as 16-bit.
 */
export async function decodeAudio(
  bytes: Uint8Array,
  decode: PlatformAudioDecoder,
): Promise<DecodedAudio> {
  if (isWav(bytes)) {
    try {
      return readWav(bytes);
    } catch {
      // The platform decoder may know the encoding; only its failure is reported.
    }
  }
  let sound: Sound;
  try {
    sound = platformSound(await decode(bytes.slice().buffer));
  } catch {
    throw new Error(notASoundText);
  }
  return { sound, bitDepth: 16, wav: false };
}
