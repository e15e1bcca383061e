/**
 * Decoders for a WAV file that is read in parts: one that decodes in a worker, so that the page's
 * thread stays free for the window while an hour of audio is decoded, and one that decodes on the
 * page's thread between reads, where there are no workers. Both give what `WavStreamReader` gives.
 */
import { Sound } from "../../engine/sound";
import type { BitDepth, DecodedAudio } from "../../formats/decodedAudio";
import { WavStreamReader } from "../../formats/wavStreamReader";

export interface StreamDecoder {
  /** Takes the file's next part. The part's memory is the caller's again once this resolves;
   * it resolves when there is room for another part. */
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
  | { kind: "part"; bytes: Uint8Array<ArrayBuffer> }
  | { kind: "finish" };

/** What the worker answers: one `taken` per part, with the part's memory to use again, and one
 * `done` for the finish. */
export type StreamReply =
  | { kind: "taken"; progress: number; accepting: boolean; spare: ArrayBuffer }
  | { kind: "done"; sampleRate: number; bitDepth: BitDepth; channels: Float32Array[] }
  | { kind: "done"; channels: null };

/** Bytes the page hands the worker at a time. */
const pieceBytes = 4 * 1024 * 1024;
/** Pieces that may wait in the worker's queue; more would only hold memory. */
const queuedPieces = 2;

/** Decodes on the page's thread, one part per call. */
export function pageDecoder(totalLength?: number): StreamDecoder {
  const reader = new WavStreamReader(totalLength);
  return {
    push: async (part) => reader.push(part),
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

/**
 * Decodes in a worker. The parts are copied into memory that moves to the worker and back, again
 * and again: memory that the byte road filled can neither move to a worker nor be freed before
 * the collector finds it, and fresh memory for every part would pile up until then. At the end the
 * channels move to the page without a copy. Null where the page cannot start workers.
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
  const spares: ArrayBuffer[] = [];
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
  worker.onmessageerror = fail;
  worker.onmessage = ({ data }: MessageEvent<StreamReply>) => {
    if (data.kind === "taken") {
      waiting--;
      progress = data.progress;
      accepting &&= data.accepting;
      if (spares.length <= queuedPieces) spares.push(data.spare);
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
      for (let at = 0; at < part.length && accepting; at += pieceBytes) {
        const piece = part.subarray(at, at + pieceBytes);
        const bytes = new Uint8Array(spares.pop() ?? new ArrayBuffer(pieceBytes), 0, piece.length);
        bytes.set(piece);
        post({ kind: "part", bytes }, [bytes.buffer]);
        waiting++;
      }
      while (accepting && waiting >= queuedPieces) {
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
