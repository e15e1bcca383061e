// Finding the length of a long WAV file read in parts, where its header cannot say it.
import { describe, expect, it } from "vitest";
import { chunk, fmt, riff } from "../../formats/testFixtures";
import type { SoundFile } from "../editor/soundFile";
import { fileLength, wavFileLength } from "./wavFileLength";

/** A file of `length` bytes, `head` and then zeros, that records where it was read. */
function virtualFile(length: number, head: Uint8Array = new Uint8Array(0), size?: number) {
  const reads: number[] = [];
  const file: SoundFile = {
    name: "long.wav",
    size,
    bytes: () => Promise.reject(new Error("not read whole")),
    read: async (offset, count) => {
      reads.push(offset);
      const part = new Uint8Array(Math.max(0, Math.min(count, length - offset)));
      part.set(head.subarray(offset, offset + part.length));
      return part;
    },
  };
  return { file, reads };
}

/** The 44-byte header of a 16-bit file whose "data" chunk declares `dataSize`. */
const header = (dataSize: number, channels = 2) =>
  riff([fmt({ code: 1, channels, rate: 48000, bits: 16 }), chunk("data", [], dataSize)]);

describe("fileLength", () => {
  it.each([1, 2, 3, 1000, 1001, 2 ** 32 + 5, 7 * 3600 * 48000 * 4 + 44])(
    "finds a length of %d from a byte known to be there",
    async (length) => {
      const { file, reads } = virtualFile(length);
      expect(await fileLength(file, 1)).toBe(length);
      expect(reads.length).toBeLessThanOrEqual(2 * Math.ceil(Math.log2(length + 1)) + 2);
    },
  );
});

describe("wavFileLength", () => {
  const sevenHours = 7 * 3600 * 48000 * 4;

  it("is not needed, for one byte read, when the declared size is the sound's", async () => {
    const { file, reads } = virtualFile(44 + 1_000_000, header(1_000_000));
    expect(await wavFileLength(file, header(1_000_000))).toBeUndefined();
    expect(reads).toEqual([44 + 1_000_000 + 2 ** 32 - 1]);
  });

  it.each([
    ["all ones", 0xffffffff],
    ["0", 0],
    ["the size modulo 2^32", sevenHours % 2 ** 32],
  ])("is found when the data size is %s", async (_, declared) => {
    const { file } = virtualFile(44 + sevenHours, header(declared));
    expect(await wavFileLength(file, header(declared))).toBe(44 + sevenHours);
  });

  it("is found when the data size claims more than a channel holds, whether or not the file is that long", async () => {
    const mono = header(sevenHours / 2, 1);
    for (const length of [44 + sevenHours / 2, 100_000_000]) {
      const { file } = virtualFile(length, mono);
      expect(await wavFileLength(file, mono)).toBe(length);
    }
  });

  it("is the file's own when it knows it, without a read", async () => {
    const { file, reads } = virtualFile(44 + sevenHours, header(0xffffffff), 12345);
    expect(await wavFileLength(file, header(0xffffffff))).toBe(12345);
    expect(reads).toEqual([]);
  });
});
