// Taking a native decoding's parts: against a native side that answers as the program's commands
// do, the page refuses a sound over the limits before it reads a part, or as soon as a part goes
// past them, ends the native decoding at once and lets go of what it held; a sound cut off within
// its lanes, or longer than its stated length, comes out whole.
import { describe, expect, it } from "vitest";
import { blockFrames } from "../../engine/blockPeaks";
import { channelBytes, wave } from "../../formats/decodedPartFixtures";
import type { SoundLimit } from "../../formats/soundLimit";
import { notASoundText } from "../../formats/texts";
import { scriptedDecoding, scriptedId, type ScriptedSound } from "./nativeDecodingFixtures";
import { takeDecodedParts, type StartedDecoding } from "./soundDecoding";

const P = 4 * blockFrames;
const budget: SoundLimit = { samples: 10 * P, text: "Sounds are limited to ten parts" };

function started(fields: Partial<Omit<StartedDecoding, "id">>): Omit<StartedDecoding, "id"> {
  return {
    sampleRate: 8000,
    channels: 1,
    frames: 0,
    exact: false,
    lanes: [0],
    partFrames: P,
    ...fields,
  };
}

/** Takes the scripted sound's parts; answers the outcome and what the native side saw. */
async function take(script: ScriptedSound, limit?: SoundLimit) {
  const { start, calls, log } = scriptedDecoding(script);
  const progress: number[] = [];
  let endsAtFailure = -1;
  try {
    const decoded = await takeDecodedParts(start, (f) => progress.push(f), limit, calls);
    return { decoded, failure: null, log, progress, endsAtFailure };
  } catch (error) {
    endsAtFailure = log.ends.length;
    const failure = error instanceof Error ? error.message : String(error);
    // Whatever was still on its way arrives; nothing more may be asked for.
    await new Promise((resolve) => setTimeout(resolve, 20));
    return { decoded: null, failure, log, progress, endsAtFailure };
  }
}

const letGoBytes = (log: { letGo: number[] }) => log.letGo.reduce((a, b) => a + b, 0);

describe("taking a native decoding's parts", () => {
  it.each<[string, Omit<StartedDecoding, "id">, SoundLimit | undefined, string]>([
    [
      "an hour of stereo announced by estimate, over the caller's limit",
      started({ sampleRate: 44100, channels: 2, frames: 3600 * 44100 }),
      budget,
      budget.text,
    ],
    [
      "a stated length over the caller's limit",
      started({ channels: 2, frames: 5 * P + 1, exact: true }),
      budget,
      budget.text,
    ],
    [
      "seven hours announced by estimate, longer than a channel holds",
      started({ sampleRate: 44100, frames: 7 * 3600 * 44100 }),
      undefined,
      "This sound is too long: at 44100 Hz, Wug Sound can hold at most 6 h 45 min.",
    ],
  ])("refuses %s before it reads a part", async (_, answer, limit, text) => {
    const { failure, log, endsAtFailure } = await take({ started: answer, total: 40 * P }, limit);
    expect(failure).toBe(text);
    expect(log.reads).toEqual([]);
    expect(endsAtFailure).toBe(1);
    expect(log.ends).toEqual([scriptedId]);
  });

  it.each([
    ["an estimate short of the sound", 8 * P],
    ["no announced length", 0],
  ])(
    "refuses a sound past the limit as its parts arrive, with %s, and lets go at once",
    async (_, frames) => {
      const { failure, log, endsAtFailure } = await take(
        { started: started({ frames }), total: 40 * P },
        budget,
      );
      expect(failure).toBe(budget.text);
      // Ten parts taken, the refused one and the one on its way: nothing after.
      expect(Math.max(...log.reads)).toBeLessThanOrEqual(11);
      expect(endsAtFailure).toBe(1);
      expect(log.readsAfterEnd).toBe(0);
      expect(letGoBytes(log)).toBe(channelBytes(10 * P, 1));
    },
  );

  it("ends the native decoding and lets go of the parts taken when the decoder fails", async () => {
    const script = {
      started: started({ channels: 2, frames: 12 * P, exact: true, lanes: [0, 4, 8] }),
      total: 12 * P,
      failAt: 5,
      failure: notASoundText,
    };
    const { failure, log, endsAtFailure } = await take(script);
    expect(failure).toBe(notASoundText);
    expect(endsAtFailure).toBe(1);
    expect(log.readsAfterEnd).toBe(0);
    expect(letGoBytes(log)).toBe(channelBytes(12 * P, 2));
  });

  it.each<[string, Omit<StartedDecoding, "id">, number]>([
    [
      "cut off within its second lane",
      started({ frames: 12 * P, exact: true, lanes: [0, 4, 8] }),
      5.5 * P,
    ],
    [
      "cut off where its second lane starts",
      started({ frames: 12 * P, exact: true, lanes: [0, 4, 8] }),
      4 * P,
    ],
    ["longer than its stated length", started({ frames: 3 * P, exact: true }), 4.5 * P],
    ["of no announced length", started({ channels: 3 }), 6.25 * P],
  ])("takes a sound %s whole", async (_, answer, total) => {
    const { decoded, log, progress } = await take({ started: answer, total });
    expect(decoded!.sound.length).toBe(total);
    decoded!.sound.channels.forEach((channel, c) => {
      expect(channel.every((value, f) => value === wave(c, f))).toBe(true);
    });
    expect(progress.length).toBe(Math.ceil(total / P));
    expect(log.ends).toEqual([]);
    expect(log.letGo).toEqual([]);
  });
});
