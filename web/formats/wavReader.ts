import { Sound, checkSoundLength, maxChannels } from "../engine/sound";
import type { BitDepth, DecodedAudio } from "./decodedAudio";
import { checkSoundLimit, type SoundLimit } from "./soundLimit";
import { notWavText, wavEncodingUnsupportedText, wavMissingChunkText } from "./texts";
import { walkChunks } from "./wavChunks";
import { formatFloat, isWav } from "./wavFormat";
import { sampleDecoder } from "./wavSampleDecoders";

/**
 * Reads a RIFF WAVE file held in memory: 8-, 16-, 24- and 32-bit integer PCM and 32- and 64-bit
 * float, 1 to 8 channels. Sample values are not limited. Fails with one of the format's error
 * sentences, with `SoundTooLongError` for a sound longer than a channel can hold, or with
 * `SoundLimitError` for one larger than `limit` (both before it makes the channels), and never
 * returns a partial sound.
 */
export function readWav(bytes: Uint8Array, limit?: SoundLimit): DecodedAudio {
  if (!isWav(bytes)) throw new Error(notWavText);
  const { format, data } = walkChunks(bytes);
  if (!format || !data) throw new Error(wavMissingChunkText);
  const { code, channelCount, sampleRate, blockAlign, bitsPerSample } = format;
  const decode = sampleDecoder(code, bitsPerSample);
  if (!decode || channelCount === 0 || channelCount > maxChannels || sampleRate === 0) {
    throw new Error(wavEncodingUnsupportedText);
  }
  const bytesPerSample = bitsPerSample / 8;
  const stride = Math.max(blockAlign, bytesPerSample * channelCount);
  const frames = Math.floor(data.size / stride);
  checkSoundLength(frames, sampleRate);
  checkSoundLimit(limit, frames, channelCount);
  const channels: Float32Array[] = [];
  for (let c = 0; c < channelCount; c++) channels.push(new Float32Array(frames));
  decode(bytes, data.start, stride, channels);
  return {
    sound: new Sound(sampleRate, channels),
    bitDepth: savedDepth(format.code, bitsPerSample),
    wav: true,
  };
}

/** The depth a file is saved with again: float stays float, deeper PCM becomes 24-bit, the rest 16-bit. */
export function savedDepth(code: number, bitsPerSample: number): BitDepth {
  if (code === formatFloat) return 32;
  return bitsPerSample > 16 ? 24 : 16;
}
