// Putting a natively decoded sound together from its parts: the samples and block peaks land in
// place by the decoder's own part layout; the limits are held before any memory is taken for the
// sound; room is made at once only for a length the file states, and otherwise grows with what
// has arrived; a sound longer or shorter than announced, or cut off within a lane, still comes
// out whole and right; a refused decoding lets go of its memory.
import { describe, expect, it } from "vitest";
import { blockFrames, blockPeaks, hasBlockPeaks } from "../engine/blockPeaks";
import { maxSoundFrames } from "../engine/sound";
import native from "../../tests/fixtures/decoded-parts.json";
import { channelBytes, decodedPart, wave } from "./decodedPartFixtures";
import { DecodedParts, partBytes, partHeaderBytes, type DecodedFormat } from "./decodedParts";
import { SoundLimitError, type SoundLimit } from "./soundLimit";

/** Parts of four peak blocks: the layout the start answer names. */
const P = 4 * blockFrames;

type Stated = Pick<DecodedFormat, "frames" | "exact">;

function formatOf(stated: Stated, channels = 1, partFrames = P): DecodedFormat {
  return { sampleRate: 8000, channels, partFrames, ...stated };
}

/** Puts in part `index` of a sound of `total` frames. */
function addPart(parts: DecodedParts, index: number, total: number) {
  const { channels, partFrames } = parts.format;
  const from = index * partFrames;
  parts.add(decodedPart(channels, from, Math.min(partFrames, total - from)), index);
}

/** Feeds `total` frames in parts, in the order `order` gives their indices, and finishes. */
function decode(format: DecodedFormat, total: number, order?: number[]) {
  const parts = new DecodedParts(format);
  const progress: number[] = [];
  const count = Math.ceil(total / format.partFrames);
  for (const index of order ?? Array.from({ length: count }, (_, i) => i)) {
    addPart(parts, index, total);
    progress.push(parts.progress);
  }
  return { decoded: parts.finish(), progress };
}

/** The text of a refusal, or "" when `act` does not fail. */
function refusal(act: () => unknown): string {
  try {
    act();
    return "";
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

const tooLong48k = "This sound is too long: at 48000 Hz, Wug Sound can hold at most 6 h 12 min.";
const tooLong8k = "This sound is too long: at 8000 Hz, Wug Sound can hold at most 37 h 16 min.";
const budget: SoundLimit = { samples: 10 * P, text: "Sounds are limited to ten parts" };

describe("DecodedParts", () => {
  it.each<[string, Stated, number, number[] | undefined, number?, number?]>([
    ["of the stated, exact length", { frames: 2.5 * P, exact: true }, 2.5 * P, undefined],
    ["in lanes, its parts out of order", { frames: 3.5 * P, exact: true }, 3.5 * P, [2, 0, 3, 1]],
    ["longer than the estimate", { frames: P, exact: false }, 13.25 * P, undefined],
    ["longer than its stated length", { frames: 10 * P, exact: true }, 12.5 * P, undefined],
    ["shorter than the estimate", { frames: 3 * P, exact: false }, 2.75 * P, undefined],
    ["far shorter than the estimate", { frames: 40 * P, exact: false }, 1.25 * P, undefined],
    ["of no stated length", { frames: 0, exact: false }, 9.5 * P, undefined],
    [
      "cut short although its length was stated",
      { frames: 3 * P, exact: true },
      1.5 * P,
      undefined,
    ],
    ["of eight channels", { frames: 0, exact: false }, 2.5 * P, undefined, 8],
    ["in parts of another size", { frames: 0, exact: false }, 5.5 * P, undefined, 2, P / 2],
  ])("puts a sound %s together whole, with its block peaks", (_, stated, total, order, c, p) => {
    const { decoded } = decode(formatOf(stated, c, p), total, order);
    expect(decoded).toMatchObject({ bitDepth: 16, wav: false });
    expect(decoded.sound.sampleRate).toBe(8000);
    expect(decoded.sound.length).toBe(total);
    decoded.sound.channels.forEach((channel, c) => {
      expect(channel.every((value, f) => value === wave(c, f))).toBe(true);
      expect(hasBlockPeaks(channel)).toBe(true);
      const peaks = blockPeaks(channel);
      expect(peaks.min.length).toBe(Math.ceil(total / blockFrames));
      const last = peaks.max.length - 1;
      expect(peaks.max[last]).toBe(Math.max(...channel.subarray(last * blockFrames)));
      expect(peaks.min[1]).toBe(Math.min(...channel.subarray(blockFrames, 2 * blockFrames)));
    });
  });

  it("takes the part layout from the decoder, which must be of whole peak blocks", () => {
    for (const partFrames of [0, 300, blockFrames + 1, 1.5 * blockFrames]) {
      expect(() => new DecodedParts(formatOf({ frames: 0, exact: false }, 1, partFrames))).toThrow(
        "The decoded parts do not fit the block peaks.",
      );
    }
    // A part longer than the layout says, or a part after the short last one, is refused.
    const parts = new DecodedParts(formatOf({ frames: 0, exact: false }, 1, P));
    expect(refusal(() => parts.add(decodedPart(1, 0, P + 256), 0))).toBe(
      "A decoded part came after the last one.",
    );
    parts.add(decodedPart(1, 0, 300), 0);
    expect(refusal(() => parts.add(decodedPart(1, P, 256), 1))).toBe(
      "A decoded part came after the last one.",
    );
  });

  // The native decoder's layout as its own tests write it: the frames of a part for every channel
  // count, and one part byte for byte.
  describe("on the native decoder's own layout", () => {
    it.each(native.parts)(
      "takes parts of $channels channels as the native decoder cuts them",
      ({ channels, partFrames, partBytes: bytes }) => {
        expect(partBytes(partFrames, channels)).toBe(bytes);
        const total = partFrames + native.peakBlockFrames + 1;
        const { decoded } = decode(
          formatOf({ frames: total, exact: true }, channels, partFrames),
          total,
        );
        expect(decoded.sound.length).toBe(total);
      },
    );

    it("reads a part the native decoder made, and its fixtures make the same bytes", () => {
      expect([partHeaderBytes, blockFrames]).toEqual([
        native.partHeaderBytes,
        native.peakBlockFrames,
      ]);
      const { channels, frames, progress, samples, base64 } = native.part;
      const bytes = new Uint8Array(Buffer.from(base64, "base64"));
      const parts = new DecodedParts(
        formatOf(
          { frames, exact: true },
          channels,
          native.parts.find((p) => p.channels === channels)!.partFrames,
        ),
      );
      parts.add(bytes, 0);
      const { sound } = parts.finish();
      sound.channels.forEach((channel, c) => {
        expect(Array.from(channel)).toEqual(samples[c]);
        expect(blockPeaks(channel).max[1]).toBe(Math.max(...samples[c].slice(blockFrames)));
      });
      const sample = (c: number, f: number) => samples[c][f];
      expect(decodedPart(channels, 0, frames, sample, progress)).toEqual(bytes);
    });
  });

  it("refuses a part of the wrong shape, and a part that comes twice", () => {
    const parts = new DecodedParts(formatOf({ frames: 4 * P, exact: true }, 2));
    expect(() => parts.add(decodedPart(1, 0, P), 0)).toThrow("did not have the expected size");
    expect(() => parts.add(decodedPart(2, 0, P).subarray(0, 100), 0)).toThrow("expected size");
    parts.add(decodedPart(2, 0, P), 0);
    expect(() => parts.add(decodedPart(2, 0, P), 0)).toThrow("A decoded part came twice.");
  });

  describe("holds the limits before it makes room", () => {
    it.each<[string, DecodedFormat, SoundLimit | undefined, string]>([
      [
        "a stated length longer than a channel holds",
        { ...formatOf({ frames: maxSoundFrames + 1, exact: true }, 2), sampleRate: 48000 },
        undefined,
        tooLong48k,
      ],
      [
        "an estimated length longer than a channel holds",
        { ...formatOf({ frames: 7 * 3600 * 48000, exact: false }, 1), sampleRate: 48000 },
        undefined,
        tooLong48k,
      ],
      [
        "a stated length over the caller's limit",
        formatOf({ frames: 5 * P + 1, exact: true }, 2),
        budget,
        budget.text,
      ],
      [
        "an estimated length over the caller's limit",
        formatOf({ frames: 3600 * 44100, exact: false }, 2),
        budget,
        budget.text,
      ],
    ])("refuses %s at once", (_, format, limit, text) => {
      expect(refusal(() => new DecodedParts(format, limit))).toBe(text);
    });

    it("takes a sound of exactly the caller's limit, and the longest a channel holds", () => {
      expect(
        () => new DecodedParts(formatOf({ frames: 5 * P, exact: false }, 2), budget),
      ).not.toThrow();
      const { decoded } = decode(formatOf({ frames: 5 * P, exact: true }, 2), 5 * P);
      expect(decoded.sound.length).toBe(5 * P);
      expect(
        () => new DecodedParts(formatOf({ frames: maxSoundFrames, exact: false })),
      ).not.toThrow();
    });

    it("refuses a part past the caller's limit without making room for it", () => {
      // An estimate within the limit that turns out short of the sound, and no estimate at all.
      for (const frames of [8 * P, 0]) {
        const parts = new DecodedParts(formatOf({ frames, exact: false }), budget);
        for (let index = 0; index < 10; index++) addPart(parts, index, 20 * P);
        // The room never goes past the limit, however it grows.
        expect(parts.heldBytes).toBe(channelBytes(10 * P, 1));
        const error = (() => {
          try {
            addPart(parts, 10, 20 * P);
          } catch (caught) {
            return caught;
          }
        })();
        expect(error).toBeInstanceOf(SoundLimitError);
        expect((error as Error).message).toBe(budget.text);
        expect(parts.heldBytes).toBe(channelBytes(10 * P, 1));
        expect(parts.length).toBe(10 * P);
      }
    });

    it("refuses a part past the longest sound a channel holds before it makes room", () => {
      const parts = new DecodedParts(formatOf({ frames: 0, exact: false }));
      addPart(parts, 0, Infinity);
      const held = parts.heldBytes;
      // A lane's part far out, ending one frame past the longest sound.
      const far = maxSoundFrames / P;
      expect(refusal(() => parts.add(decodedPart(1, far * P, 1), far))).toBe(tooLong8k);
      expect(parts.heldBytes).toBe(held);
    });
  });

  describe("makes room with what has arrived", () => {
    it("makes room at once for a length the file states", () => {
      const parts = new DecodedParts(formatOf({ frames: 30 * P, exact: true }, 2));
      expect(parts.heldBytes).toBe(channelBytes(30 * P, 2));
      // Audio after the stated end grows the room by a quarter.
      for (let index = 0; index <= 30; index++) addPart(parts, index, Infinity);
      expect(parts.heldBytes).toBe(channelBytes(37.5 * P, 2));
    });

    it.each<[string, Stated]>([
      ["no length", { frames: 0, exact: false }],
      ["an estimate far beyond the sound", { frames: 3600 * 8000, exact: false }],
    ])("grows in steps with the sound where the file states %s", (_, stated) => {
      const parts = new DecodedParts(formatOf(stated, 2));
      expect(parts.heldBytes).toBe(0);
      const total = 40 * P;
      const sizes = new Set<number>();
      for (let index = 0; index < 40; index++) {
        addPart(parts, index, total);
        const arrived = (index + 1) * P;
        expect(parts.heldBytes).toBeLessThanOrEqual(
          channelBytes(Math.max(4 * P, Math.ceil(1.5 * arrived)), 2),
        );
        sizes.add(parts.heldBytes);
      }
      // Few moves: each step is a half larger than the last.
      expect(sizes.size).toBeLessThanOrEqual(7);
      expect(parts.finish().sound.length).toBe(total);
    });

    it("never grows past an estimate while the sound is within it", () => {
      const estimate = 20 * P;
      const room = estimate + 8000; // a second to spare
      const parts = new DecodedParts(formatOf({ frames: estimate, exact: false }));
      // The sound is a little longer than the estimate, within the room to spare.
      for (let index = 0; index < 24; index++) {
        addPart(parts, index, 23.5 * P);
        expect(parts.heldBytes).toBeLessThanOrEqual(channelBytes(room, 1));
      }
      expect(parts.heldBytes).toBe(channelBytes(room, 1));
      expect(parts.finish().sound.length).toBe(23.5 * P);
    });

    it("gives back unused memory at the end only when much of it would stay unused", () => {
      const at1kHz = (frames: number, total: number) => {
        const format = { ...formatOf({ frames, exact: true }), sampleRate: 1000 };
        return decode(format, total).decoded.sound.channels[0].buffer.byteLength;
      };
      // A small miss stays unused: no move; a file cut off at a quarter moves to its own length.
      expect(at1kHz(10 * P, 9.5 * P)).toBe(10 * P * 4);
      expect(at1kHz(40 * P, 10 * P)).toBe(10 * P * 4);
    });
  });

  describe("ends where a lane ends", () => {
    it.each<[string, number, (parts: DecodedParts) => void]>([
      [
        "a lane that finds nothing: the sound ended before its stretch",
        4 * P,
        (parts) => {
          parts.endAt(8); // the third lane, at its first part
          parts.endAt(4); // the second, at its first part
          for (let index = 0; index < 4; index++) addPart(parts, index, Infinity);
        },
      ],
      [
        "within a lane's stretch",
        2.5 * P,
        (parts) => {
          parts.endAt(4);
          addPart(parts, 0, 2.5 * P);
          addPart(parts, 1, 2.5 * P);
          addPart(parts, 2, 2.5 * P);
          parts.endAt(3);
        },
      ],
    ])("ends the sound at %s", (_, length, feed) => {
      const parts = new DecodedParts(formatOf({ frames: 12 * P, exact: true }, 2));
      feed(parts);
      const { sound } = parts.finish();
      expect(sound.length).toBe(length);
      expect(sound.channels[1].every((value, f) => value === wave(1, f))).toBe(true);
    });

    it("refuses what contradicts a lane's end, and a sound with a part missing", () => {
      const early = new DecodedParts(formatOf({ frames: 12 * P, exact: true }));
      early.endAt(2);
      expect(refusal(() => addPart(early, 5, Infinity))).toBe(
        "A decoded part came after the last one.",
      );
      const late = new DecodedParts(formatOf({ frames: 12 * P, exact: true }));
      addPart(late, 5, Infinity);
      expect(refusal(() => late.endAt(2))).toBe("A decoded part came after the last one.");
      const gap = new DecodedParts(formatOf({ frames: 12 * P, exact: true }));
      addPart(gap, 0, Infinity);
      addPart(gap, 2, Infinity);
      gap.endAt(3);
      expect(refusal(() => gap.finish())).toBe("A decoded part is missing.");
    });
  });

  it("lets go of its memory when the decoding is refused or fails, and takes no more", () => {
    const parts = new DecodedParts(formatOf({ frames: 6 * P, exact: true }, 2));
    addPart(parts, 0, 6 * P);
    expect(parts.release()).toBe(channelBytes(6 * P, 2));
    expect(parts.heldBytes).toBe(0);
    expect(refusal(() => addPart(parts, 1, 6 * P))).toBe("The decoding has ended.");
    expect(refusal(() => parts.finish())).toBe("The decoding has ended.");
    expect(parts.release()).toBe(0);
  });

  it("reports progress by the announced length, or by how much of the file was read", () => {
    const stated = decode(formatOf({ frames: 4 * P, exact: true }), 4 * P);
    expect(stated.progress).toEqual([0.25, 0.5, 0.75, 1]);
    const unstated = new DecodedParts(formatOf({ frames: 0, exact: false }));
    unstated.add(decodedPart(1, 0, 256, wave, 0.375), 0);
    expect(unstated.progress).toBe(0.375);
  });

  it("reckons a part's bytes from its frames and channels", () => {
    expect(partBytes(256, 1)).toBe(16 + 4 * (256 + 2));
    expect(partBytes(257, 2)).toBe(16 + 4 * 2 * (257 + 4));
  });
});
