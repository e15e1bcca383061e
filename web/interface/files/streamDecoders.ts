/**
 * Decoders for a WAV file that is read in parts: one that decodes in a worker, so that the page's
 * thread stays free for the window while an hour of audio is decoded, and one that decodes on the
 * page's thread between reads, where there are no workers. Both give what `WavStreamReader` gives.
 */
import { adoptBlockPeaks } from "../../engine/blockPeaks";
import { Sound } from "../../engine/sound";
import type { BitDepth, DecodedAudio } from "../../formats/decodedAudio";
import { WavStreamReader, type ChannelPeaks } from "../../formats/wavStreamReader";

export interface StreamDecoder {
  /** Takes the file's next part. The part's memory is the caller's again once this resolves;
   * it resolves when there is room for another part. */
  push(part: Uint8Array): Promise<void>;
  /** False once the file needs the reader of whole files (or the worker failed), or fails. */
  readonly accepting: boolean;
  /** The sentence the file fails with, whole or in parts, once the decoder knows it. */
  readonly failure: string | null;
  /** How much of the sound data is decoded, from 0 to 1. */
  readonly progress: number;
  /** The decoded audio, or null when the reader of whole files must read the file. */
  finish(): Promise<DecodedAudio | null>;
  /** Ends the decoder and lets go of what it holds. */
  close(): void;
}

/** What the page asks of the decoding worker. */
export type StreamRequest =
  | { kind: "start"; totalLength?: number; share: { index: number; count: number } }
  | { kind: "part"; bytes: Uint8Array<ArrayBuffer> }
  | { kind: "finish" };

/** What the worker answers: one `taken` per part, with the part's memory to use again, and one
 * `done` for the finish. */
export type StreamReply =
  | {
      kind: "taken";
      progress: number;
      accepting: boolean;
      failure: string | null;
      spare: ArrayBuffer;
    }
  | {
      kind: "done";
      sampleRate: number;
      bitDepth: BitDepth;
      channels: Float32Array[];
      /** The block peaks of the worker's own channels (null for the others). */
      peaks: (ChannelPeaks | null)[];
    }
  | { kind: "done"; channels: null; failure: string | null };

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
    get failure() {
      return reader.failure;
    },
    get progress() {
      return reader.progress;
    },
    finish: async () => reader.finish(),
    close: () => {},
  };
}

/** One decoding worker and what the page knows of it. */
interface Lane {
  worker: Worker;
  waiting: number;
  progress: number;
  accepting: boolean;
  failure: string | null;
  spares: ArrayBuffer[];
  finished: ((reply: StreamReply | null) => void) | null;
}

/**
 * Decodes in workers, `workers` of them, each decoding its share of the channels (so that an hour
 * of stereo is decoded by two threads at once). The parts are copied into memory that moves to a
 * worker and back, again and again: memory that the byte road filled can neither move to a worker
 * nor be freed before the collector finds it, and fresh memory for every part would pile up until
 * then. At the end the channels move to the page without a copy. Null where the page cannot start
 * workers.
 */
export function workerDecoder(totalLength?: number, workers = 1): StreamDecoder | null {
  if (typeof Worker !== "function") return null;
  const lanes: Lane[] = [];
  let roomWaiters: (() => void)[] = [];
  const wake = () => {
    const waiters = roomWaiters;
    roomWaiters = [];
    waiters.forEach((resolve) => resolve());
  };
  const startLane = (index: number): Lane => {
    const worker = new Worker(new URL("./wavStreamWorker.ts", import.meta.url), {
      type: "module",
    });
    const lane: Lane = {
      worker,
      waiting: 0,
      progress: 0,
      accepting: true,
      failure: null,
      spares: [],
      finished: null,
    };
    const fail = () => {
      // A worker that cannot run leaves the file to the reader of whole files.
      lane.accepting = false;
      wake();
      lane.finished?.(null);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      fail();
    };
    worker.onmessageerror = fail;
    worker.onmessage = ({ data }: MessageEvent<StreamReply>) => {
      if (data.kind === "taken") {
        lane.waiting--;
        lane.progress = data.progress;
        lane.accepting &&= data.accepting;
        lane.failure ??= data.failure;
        if (lane.spares.length <= queuedPieces) lane.spares.push(data.spare);
        wake();
      } else {
        if (!data.channels) lane.failure ??= data.failure;
        lane.finished?.(data);
      }
    };
    const request: StreamRequest = { kind: "start", totalLength, share: { index, count: workers } };
    worker.postMessage(request);
    return lane;
  };
  try {
    for (let index = 0; index < workers; index++) lanes.push(startLane(index));
  } catch {
    lanes.forEach((lane) => lane.worker.terminate());
    return null;
  }
  const accepting = () => lanes.every((lane) => lane.accepting);
  const send = (lane: Lane, piece: Uint8Array) => {
    const bytes = new Uint8Array(lane.spares.pop() ?? new ArrayBuffer(pieceBytes), 0, piece.length);
    bytes.set(piece);
    const request: StreamRequest = { kind: "part", bytes };
    lane.worker.postMessage(request, [bytes.buffer]);
    lane.waiting++;
  };
  const finishLane = (lane: Lane) =>
    new Promise<StreamReply | null>((resolve) => {
      lane.finished = resolve;
      const request: StreamRequest = { kind: "finish" };
      lane.worker.postMessage(request);
    });
  return {
    async push(part) {
      for (let at = 0; at < part.length && accepting(); at += pieceBytes) {
        const piece = part.subarray(at, at + pieceBytes);
        lanes.forEach((lane) => send(lane, piece));
      }
      while (accepting() && lanes.some((lane) => lane.waiting >= queuedPieces)) {
        await new Promise<void>((resolve) => roomWaiters.push(resolve));
      }
    },
    get accepting() {
      return accepting();
    },
    get failure() {
      return lanes.find((lane) => lane.failure !== null)?.failure ?? null;
    },
    get progress() {
      return Math.min(...lanes.map((lane) => lane.progress));
    },
    async finish() {
      if (!accepting()) return null;
      const replies = await Promise.all(lanes.map(finishLane));
      const shares = replies.map((reply) => (reply?.kind === "done" ? reply : null));
      if (shares.some((share) => !share?.channels)) return null;
      const done = shares as Extract<StreamReply, { peaks: unknown }>[];
      const channels = done[0].channels.map((_, c) => done[c % workers].channels[c]);
      channels.forEach((channel, c) => {
        const peaks = done[c % workers].peaks[c];
        if (peaks) adoptBlockPeaks(channel, peaks.min, peaks.max);
      });
      const { sampleRate, bitDepth } = done[0];
      return { sound: new Sound(sampleRate, channels), bitDepth, wav: true };
    },
    close: () => lanes.forEach((lane) => lane.worker.terminate()),
  };
}
