/**
 * A native decoding side for the tests of the page's part taking: it answers the start, every
 * part (a task later, as the native side does) and the end as the program's commands do, for a
 * sound of a given length, and notes what the page asked for and let go.
 */
import { decodedPart, wave } from "../../formats/decodedPartFixtures";
import type { DecodingCalls, StartedDecoding } from "./soundDecoding";

export interface ScriptedSound {
  /** The start answer, less its id. */
  readonly started: Omit<StartedDecoding, "id">;
  /** The frames the file really holds: every lane's parts end there. */
  readonly total: number;
  /** From this part on the decoder fails with `failure`. */
  readonly failAt?: number;
  readonly failure?: string;
  /** The samples; `wave` when not given. */
  readonly sample?: (channel: number, frame: number) => number;
}

export interface DecodingLog {
  /** The parts asked for, in order. */
  readonly reads: number[];
  /** Parts asked for after the decoding was ended. */
  readsAfterEnd: number;
  /** The ends asked for, by decoding id. */
  readonly ends: number[];
  /** The bytes the page reported let go. */
  readonly letGo: number[];
}

export const scriptedId = 7;

export function scriptedDecoding(script: ScriptedSound) {
  const { channels, partFrames } = script.started;
  const log: DecodingLog = { reads: [], readsAfterEnd: 0, ends: [], letGo: [] };
  let ended = false;
  const start = () => Promise.resolve<StartedDecoding>({ id: scriptedId, ...script.started });
  const calls: DecodingCalls = {
    readPart(_id, index, into) {
      log.reads.push(index);
      if (ended) log.readsAfterEnd++;
      // What the native side answers is settled when asked; it arrives a task later.
      const from = index * partFrames;
      const failed = script.failAt !== undefined && index >= script.failAt;
      const answer = failed
        ? null
        : from >= script.total
          ? new Uint8Array(0)
          : decodedPart(
              channels,
              from,
              Math.min(partFrames, script.total - from),
              script.sample ?? wave,
            );
      return new Promise((resolve, reject) =>
        setTimeout(() => {
          if (!answer) return reject(script.failure ?? "The decoder failed.");
          if (answer.length > into.length) return resolve(answer);
          into.set(answer);
          resolve(into.subarray(0, answer.length));
        }, 0),
      );
    },
    end(id) {
      ended = true;
      log.ends.push(id);
      return Promise.resolve(null);
    },
    letGo(bytes) {
      log.letGo.push(bytes);
    },
  };
  return { start, calls, log };
}
