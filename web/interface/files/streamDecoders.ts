/**
 * Decoders for a WAV file that is read in parts: one that decodes in a worker, so that the page's
 * thread stays free for the window while an hour of audio is decoded, and one that decodes on the
 * page's thread between reads, where there are no workers. Both give what `WavStreamReader` gives.
 */
import { Sound } from "../../engine/sound";
import type { BitDepth, DecodedAudio } from "../../formats/decodedAudio";
import { WavStreamReader } from "../../formats/wavStreamReader";

export interface StreamDecoder {
  /** Takes the file's next part and its memory; resolves when there is room for another. */
  push(part: Uint8Array): Promise<void>;
  /** False once the file needs the reader of whole files (or the worker failed). */
  readonly accepting: boolean;
  /** How much of the sound data is decoded, from 0 to 1. */
  readonly progress: number;
  /** The decoded audio, or null when the reader of whole files must read the file. */
  finish(): Promise<DecodedAudio | null>;
  /** Ends the decoder and lets go of what it holds. */
  close(): void;
}

/** What the page asks of the decoding worker. */
export type StreamRequest =
  | { kind: "start"; totalLength?: number }
  | { kind: "part"; bytes: Uint8Array }
  | { kind: "finish" };

/** What the worker answers: one `taken` per part, one `done` for the finish. */
export type StreamReply =
  | { kind: "taken"; progress: number; accepting: boolean }
  | { kind: "done"; sampleRate: number; bitDepth: BitDepth; channels: Float32Array[] }
  | { kind: "done"; channels: null };

/** Parts that may wait in the worker's queue; more would only hold memory. */
const queuedParts = 2;

/**
 * Frees a part's memory at once. A part that moved to the worker is garbage only there, where
 * nothing else is allocated that would start a collection: left to the collector, an hour's parts
 * would stay in memory until the end. Moving the buffer into one of length 0 lets its memory go.
 */
export function release(part: Uint8Array): void {
  const buffer = part.buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };
  if (part.byteOffset === 0 && part.byteLength === buffer.byteLength) buffer.transfer?.(0);
}

/** Decodes on the page's thread, one part per call. */
export function pageDecoder(totalLength?: number): StreamDecoder {
  const reader = new WavStreamReader(totalLength);
  return {
    push: async (part) => {
      reader.push(part);
      release(part);
    },
    get accepting() {
      return reader.accepting;
    },
    get progress() {
      return reader.progress;
    },
    finish: async () => reader.finish(),
    close: () => {},
  };
}

/** The part's own buffer when it spans it (handed over without a copy), else a copy of it. */
function ownBuffer(part: Uint8Array): Uint8Array<ArrayBuffer> {
  const whole =
    part.byteOffset === 0 &&
    part.byteLength === part.buffer.byteLength &&
    part.buffer instanceof ArrayBuffer;
  return whole ? (part as Uint8Array<ArrayBuffer>) : part.slice();
}

/**
 * Decodes in a worker; the parts and, at the end, the channels move between the threads without a
 * copy. Null where the page cannot start workers.
 */
export function workerDecoder(totalLength?: number): StreamDecoder | null {
  if (typeof Worker !== "function") return null;
  let worker: Worker;
  try {
    worker = new Worker(new URL("./wavStreamWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
  let waiting = 0;
  let accepting = true;
  let progress = 0;
  let roomWaiters: (() => void)[] = [];
  let finished: ((reply: StreamReply | null) => void) | null = null;
  const wake = () => {
    const waiters = roomWaiters;
    roomWaiters = [];
    waiters.forEach((resolve) => resolve());
  };
  const fail = () => {
    // A worker that cannot run leaves the file to the reader of whole files.
    accepting = false;
    wake();
    finished?.(null);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    fail();
  };
  worker.onmessage = ({ data }: MessageEvent<StreamReply>) => {
    if (data.kind === "taken") {
      waiting--;
      progress = data.progress;
      accepting &&= data.accepting;
      wake();
    } else {
      finished?.(data);
    }
  };
  const post = (request: StreamRequest, transfer: Transferable[] = []) =>
    worker.postMessage(request, transfer);
  post({ kind: "start", totalLength });
  return {
    async push(part) {
      if (!accepting) return;
      const bytes = ownBuffer(part);
      waiting++;
      post({ kind: "part", bytes }, [bytes.buffer]);
      while (accepting && waiting >= queuedParts) {
        await new Promise<void>((resolve) => roomWaiters.push(resolve));
      }
    },
    get accepting() {
      return accepting;
    },
    get progress() {
      return progress;
    },
    async finish() {
      if (!accepting) return null;
      const reply = await new Promise<StreamReply | null>((resolve) => {
        finished = resolve;
        post({ kind: "finish" });
      });
      if (!reply || reply.kind !== "done" || !reply.channels) return null;
      return {
        sound: new Sound(reply.sampleRate, reply.channels),
        bitDepth: reply.bitDepth,
        wav: true,
      };
    },
    close: () => worker.terminate(),
  };
}
