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
import { DecodedParts, partBytes, type DecodedFormat } from "../../formats/decodedParts";
import type { SoundLimit } from "../../formats/soundLimit";
import { invoke, invokeBytes, invokeInto, isDesktop } from "../../shell";
import { letGo } from "./memoryRelease";
import { sharedAudioContext } from "./sharedAudioContext";
import { wholeReadLimit, type SoundFile } from "./soundFile";

/** Hears how much of a file is decoded, from 0 to 1. */
export type DecodeProgress = (fraction: number) => void;

/** What the native side answers when a decoding starts. */
export interface StartedDecoding {
  id: number;
  sampleRate: number;
  channels: number;
  /** The announced length: stated by the file (`exact`), estimated, or 0 when unknown. */
  frames: number;
  exact: boolean;
  /** The first part of each lane: stretches of a long sound decoded side by side. */
  lanes: number[];
  /** The frames of every part but the sound's last. */
  partFrames: number;
}

/** The native side's decoding commands, and where memory let go is reported. */
export interface DecodingCalls {
  /** Part `index` of decoding `id`, possibly placed in `into`; no bytes once the sound has ended. */
  readPart(id: number, index: number, into: Uint8Array): Promise<Uint8Array>;
  /** Ends decoding `id` and frees what the native side holds for it. */
  end(id: number): Promise<unknown>;
  /** Reports sample buffers of that many bytes that the page no longer holds. */
  letGo(bytes: number): void;
}

const nativeCalls: DecodingCalls = {
  readPart: (id, part, into) => invokeInto("read_decoded_part", { id, part }, into),
  end: (id) => invoke("end_sound_decoding", { id }),
  letGo,
};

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
 * asked for ahead. The length the decoder announces, and then every part's end, are held to the
 * longest sound and to `limit` before the page makes room for them. A refusal, a failure or the
 * caller leaving early ends the decoding on the native side at once, parts still on their way
 * included, and lets go of the samples taken so far.
 */
export async function takeDecodedParts(
  start: () => Promise<StartedDecoding>,
  onProgress: DecodeProgress,
  limit?: SoundLimit,
  calls: DecodingCalls = nativeCalls,
): Promise<DecodedAudio> {
  const started = await start();
  const format: DecodedFormat = {
    sampleRate: started.sampleRate,
    channels: started.channels,
    frames: started.frames,
    exact: started.exact,
    partFrames: started.partFrames,
  };
  let parts: DecodedParts | undefined;
  let finished = false;
  // Set once the decoding has failed: lanes still at work put in no more parts and ask for none.
  let stopped = false;
  try {
    const taking = new DecodedParts(format, limit);
    parts = taking;
    const room = partBytes(format.partFrames, format.channels);
    // A lane's parts run from its first to the next lane's first; the last lane's until the end,
    // which the native side answers with no bytes. A lane may end early the same way (a file cut
    // off within or before its stretch): the sound ends there.
    const takeLane = async (first: number, end: number) => {
      // Each request has memory of its own that its part may be copied into, used again and again.
      const rooms = Array.from({ length: partsInFlight }, () => new Uint8Array(room));
      const asked: Promise<Uint8Array>[] = [];
      let next = first;
      const ask = () => {
        if (next >= end || stopped) return;
        const part = calls.readPart(started.id, next, rooms[next++ % partsInFlight]);
        part.catch(() => {}); // a part left behind when decoding ends early
        asked.push(part);
      };
      for (let i = 0; i < partsInFlight; i++) ask();
      for (let index = first; index < end; index++) {
        const part = await asked.shift()!;
        if (stopped) return;
        if (part.length === 0) {
          taking.endAt(index);
          return;
        }
        taking.add(part, index);
        onProgress(taking.progress);
        // The part's room is free again: the next request may use it.
        ask();
        // Parts of three lanes may be waiting at once: the page answers whatever else waits
        // (an agent's get_state, a click) between any two of them.
        await nextTask();
      }
    };
    const lane = (first: number, end: number) =>
      takeLane(first, end).catch((error: unknown) => {
        stopped = true;
        throw error;
      });
    const { lanes } = started;
    await Promise.all(lanes.map((first, k) => lane(first, lanes[k + 1] ?? Infinity)));
    const decoded = taking.finish();
    finished = true;
    return decoded;
  } finally {
    if (!finished) {
      stopped = true;
      calls.end(started.id).catch(() => {});
      if (parts) calls.letGo(parts.release());
    }
  }
}

/** The native decoder of a file's bytes (the desktop only). */
function nativeBytesDecoder(onProgress: DecodeProgress, limit?: SoundLimit) {
  return (bytes: Uint8Array) =>
    takeDecodedParts(
      () => invokeBytes<StartedDecoding>("decode_sound_bytes", bytes),
      onProgress,
      limit,
    );
}

/**
 * Decodes a file's bytes: the WAV reader, then on the desktop the native decoder, and the web
 * platform's decoder where there is no native one or it cannot serve. A sound larger than
 * `limit` is refused, by the native decoder before it is taken in.
 */
export function decodeSoundBytes(
  bytes: Uint8Array,
  onProgress: DecodeProgress = () => {},
  limit?: SoundLimit,
): Promise<DecodedAudio> {
  const native = isDesktop ? nativeBytesDecoder(onProgress, limit) : undefined;
  return decodeAudio(bytes, platformDecode, native, limit);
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
