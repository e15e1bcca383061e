// Reading a file to open: whole up to 32 MiB, a long WAV file in parts with its progress, and the
// whole-file road for everything the reader of parts leaves.
import { describe, expect, it } from "vitest";
import { Sound } from "../../engine/sound";
import { chunk, fmt, riff } from "../../formats/testFixtures";
import { readWav } from "../../formats/wavReader";
import { writeWav } from "../../formats/wavWriter";
import { soundFileOfBytes, wholeReadLimit, type SoundFile } from "../editor/soundFile";
import { partBytes, readSound } from "./soundReading";
import { pageDecoder } from "./streamDecoders";

/** A file that records its reads, and fails the read that starts at `failAt`. */
function recordingFile(bytes: Uint8Array, failAt?: number) {
  const reads: string[] = [];
  const file = soundFileOfBytes(bytes, "take.wav");
  const recorded: SoundFile = {
    name: file.name,
    bytes: () => {
      reads.push("whole");
      return file.bytes();
    },
    read: (offset, length) => {
      reads.push(`${offset}+${length}`);
      if (offset === failAt) return Promise.reject(new Error("Input/output error (os error 5)"));
      return file.read(offset, length);
    },
  };
  return { file: recorded, reads };
}

/** A stereo 16-bit WAV file of a little more than `bytes` bytes. */
function longWav(bytes: number): Uint8Array {
  const frames = Math.ceil(bytes / 4);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = Math.sin(i / 50);
    right[i] = ((i % 199) - 99) / 100;
  }
  return writeWav(new Sound(48000, [left, right]), 16);
}

const bytesOf = (channel: Float32Array) =>
  Buffer.from(channel.buffer, channel.byteOffset, channel.byteLength);

const long = longWav(wholeReadLimit + 2.5 * partBytes);

describe("readSound", () => {
  it("reads a long WAV file in parts, without a whole read, to readWav's result", async () => {
    const { file, reads } = recordingFile(long);
    const progress: number[] = [];
    const read = await readSound(file, (fraction) => progress.push(fraction), pageDecoder);
    expect(read.bytes).toBeNull();
    expect(reads).not.toContain("whole");
    expect(reads[0]).toBe(`0+${wholeReadLimit + 1}`);
    expect(reads).toContain(`${wholeReadLimit + 1 + partBytes}+${partBytes}`);
    const whole = readWav(long);
    expect(read.decoded.bitDepth).toBe(16);
    expect(read.decoded.sound.channelCount).toBe(2);
    read.decoded.sound.channels.forEach((channel, c) => {
      // Compared as bytes: a deep comparison of millions of elements takes too long.
      expect(Buffer.compare(bytesOf(channel), bytesOf(whole.sound.channels[c]))).toBe(0);
    });
    expect(progress).toEqual([...progress].sort((a, b) => a - b));
    expect(progress.at(-1)).toBe(1);
  });

  it("reads a file up to 32 MiB whole, and keeps its bytes", async () => {
    const small = writeWav(new Sound(8000, [new Float32Array(10)]), 16);
    const { file, reads } = recordingFile(small);
    const read = await readSound(file, () => {}, pageDecoder);
    expect(reads).toEqual([`0+${wholeReadLimit + 1}`]);
    expect(read.bytes).toEqual(small);
  });

  it("reads the whole file again when the reader of parts leaves it", async () => {
    // The format chunk comes after the sound data: only the whole file tells how to read it.
    const data = new Uint8Array(wholeReadLimit + 100);
    const late = riff([chunk("data", data), fmt({ code: 1, channels: 1, rate: 8000, bits: 16 })]);
    const { file, reads } = recordingFile(late);
    const read = await readSound(file, () => {}, pageDecoder);
    expect(reads.at(-1)).toBe("whole");
    expect(read.decoded.sound.length).toBe(data.length / 2);
  });

  it("fails on the header of a sound too long to hold, reading no further and nothing whole", async () => {
    // Seven hours of stereo 16-bit, as a writer leaves a size it cannot say: all ones. The file's
    // length tells the size; its bytes after the header are never needed.
    const header = riff([fmt({ code: 1, channels: 2, rate: 48000, bits: 16 }), chunk("data", [])]);
    new DataView(header.buffer).setUint32(header.length - 4, 0xffffffff, true);
    const size = header.length + 7 * 3600 * 48000 * 4;
    const reads: string[] = [];
    const file: SoundFile = {
      name: "seven.wav",
      size,
      bytes: () => {
        reads.push("whole");
        return Promise.reject(new Error("The page could not make room for the file"));
      },
      read: async (offset, length) => {
        reads.push(`${offset}+${length}`);
        const part = new Uint8Array(Math.max(0, Math.min(length, size - offset)));
        if (offset === 0) part.set(header);
        return part;
      },
    };
    await expect(readSound(file, () => {}, pageDecoder)).rejects.toThrow(
      "This sound is too long: at 48000 Hz, Wug Sound can hold at most 6 h 12 min.",
    );
    expect(reads).toEqual([`0+${wholeReadLimit + 1}`]);
  });

  it("fails with the read's message when a part cannot be read", async () => {
    const { file } = recordingFile(long, wholeReadLimit + 1 + partBytes);
    await expect(readSound(file, () => {}, pageDecoder)).rejects.toThrow(
      "Input/output error (os error 5)",
    );
  });
});
