/**
 * Decoding sound files: the one entry that opening, importing, adding a layer and the agent's
 * tools decode through. WAV files go through the editor's own reader. On the desktop every other
 * file is decoded by the native program (GStreamer, at the file's own rate), which hands the
 * sound over in parts with their block peaks while the page stays free; a file the native side
 * can read by its path never comes to the page as bytes at all. In a plain browser, and where the
 * native decoder cannot serve, the web platform's decoder (in the one audio context that playback
 * also uses) decodes the bytes.
 */
import {
  decodeAudio,
  readWavOrNull,
  throwNativeVerdict,
  type PlatformAudio,
} from "../../formats/decodeAudio";
import { isWav } from "../../formats/wavFormat";
import type { DecodedAudio } from "../../formats/decodedAudio";
import {
  DecodedParts,
  partBytes,
  partFrames,
  type DecodedFormat,
} from "../../formats/decodedParts";
import { invoke, invokeBytes, invokeInto, isDesktop } from "../../shell";
import { sharedAudioContext } from "./sharedAudioContext";
import { wholeReadLimit, type SoundFile } from "./soundFile";

/** Hears how much of a file is decoded, from 0 to 1. */
export type DecodeProgress = (fraction: number) => void;

/** What the native side answers when a decoding starts. */
interface StartedDecoding {
  id: number;
  sampleRate: number;
  channels: number;
  frames: number;
  exact: boolean;
  /** The first part of each lane: stretches of a long sound decoded side by side. */
  lanes: number[];
}

/** Parts asked for at once in each lane: the next is on its way while one is put in place. */
const partsInFlight = 2;

/** Resolves in a task of its own, after whatever else the page has waiting. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** The web platform's decoder, for the browser and as the fallback. */
function platformDecode(data: ArrayBuffer): Promise<PlatformAudio> {
  return sharedAudioContext().decodeAudioData(data);
}

/**
 * Takes a native decoding's parts, lane by lane side by side, each lane's in order with a few
 * asked for ahead, into channels allocated once. A failure, or the caller leaving early, ends the
 * decoding on the native side.
 */
async function takeDecodedParts(
  start: () => Promise<StartedDecoding>,
  onProgress: DecodeProgress,
): Promise<DecodedAudio> {
  const started = await start();
  const format: DecodedFormat = {
    sampleRate: started.sampleRate,
    channels: started.channels,
    frames: started.frames,
    exact: started.exact,
  };
  let finished = false;
  try {
    const parts = new DecodedParts(format);
    const room = partBytes(partFrames(format.channels), format.channels);
    // A lane's parts run from its first to the next lane's first; the last lane's until the end,
    // which the native side answers with no bytes.
    const takeLane = async (first: number, end: number) => {
      // Each request has memory of its own that its part may be copied into, used again and again.
      const rooms = Array.from({ length: partsInFlight }, () => new Uint8Array(room));
      const asked: Promise<Uint8Array>[] = [];
      let next = first;
      const ask = () => {
        if (next >= end) return;
        const part = invokeInto(
          "read_decoded_part",
          { id: started.id, part: next },
          rooms[next++ % partsInFlight],
        );
        part.catch(() => {}); // a part left behind when decoding ends early
        asked.push(part);
      };
      for (let i = 0; i < partsInFlight; i++) ask();
      for (let index = first; index < end; index++) {
        const part = await asked.shift()!;
        if (part.length === 0) return;
        parts.add(part, index);
        onProgress(parts.progress);
        // The part's room is free again: the next request may use it.
        ask();
        // Parts of three lanes may be waiting at once: the page answers whatever else waits
        // (an agent's get_state, a click) between any two of them.
        await nextTask();
      }
    };
    const { lanes } = started;
    await Promise.all(lanes.map((first, k) => takeLane(first, lanes[k + 1] ?? Infinity)));
    finished = true;
    return parts.finish();
  } finally {
    if (!finished) invoke("end_sound_decoding", { id: started.id }).catch(() => {});
  }
}

/** The native decoder of a file's bytes (the desktop only). */
function nativeBytesDecoder(onProgress: DecodeProgress) {
  return (bytes: Uint8Array) =>
    takeDecodedParts(() => invokeBytes<StartedDecoding>("decode_sound_bytes", bytes), onProgress);
}

/**
 * Decodes a file's bytes: the WAV reader, then on the desktop the native decoder, and the web
 * platform's decoder where there is no native one or it cannot serve.
 */
export function decodeSoundBytes(
  bytes: Uint8Array,
  onProgress: DecodeProgress = () => {},
): Promise<DecodedAudio> {
  return decodeAudio(bytes, platformDecode, isDesktop ? nativeBytesDecoder(onProgress) : undefined);
}

/**
 * Decodes a chosen file. A file the native side named is decoded there from its path (a WAV file
 * the WAV reader takes excepted), so its bytes never come to the page; `head`, when the caller
 * has read it already, is the file's start (up to `wholeReadLimit` + 1 bytes).
 */
export async function decodeSoundFile(
  file: SoundFile,
  onProgress: DecodeProgress = () => {},
  head?: Uint8Array,
): Promise<DecodedAudio> {
  const start = head ?? (await file.read(0, wholeReadLimit + 1));
  let whole: Promise<Uint8Array> | null =
    start.length <= wholeReadLimit ? Promise.resolve(start) : null;
  const bytes = () => (whole ??= file.bytes());
  const path = isDesktop ? file.nativePath : undefined;
  if (!path) return decodeSoundBytes(await bytes(), onProgress);
  // A WAV file the WAV reader takes keeps its exact samples and depth.
  if (isWav(start)) {
    const wav = readWavOrNull(await bytes());
    if (wav) return wav;
  }
  try {
    return await takeDecodedParts(
      () => invoke<StartedDecoding>("decode_sound_file", { path }),
      onProgress,
    );
  } catch (error) {
    // The native decoder's verdict stands, without reading the file here; if the decoder could
    // not serve, the platform decoder tries.
    throwNativeVerdict(error);
  }
  return decodeAudio(await bytes(), platformDecode);
}
