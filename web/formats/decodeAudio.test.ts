import { afterEach, describe, expect, it, vi } from "vitest";
import { Sound } from "../engine/sound";
import {
  decodeAudio,
  decodeTimeLimit,
  type NativeAudioDecoder,
  type PlatformAudio,
  type PlatformAudioDecoder,
} from "./decodeAudio";
import { SoundLimitError, type SoundLimit } from "./soundLimit";
import { decoderStoppedText, notASoundText } from "./texts";
import { ascii, chunk, fmt, riff, samples } from "./testFixtures";
import { isWav } from "./wavFormat";
import { writeWav } from "./wavWriter";

/** A platform decoder that answers with channels of the given values and records what it was given. */
function fakeDecoder(channelCount: number, rate = 48000, frames = 3) {
  const calls: ArrayBuffer[] = [];
  const handed: Float32Array[] = [];
  const decode: PlatformAudioDecoder = async (data) => {
    calls.push(data);
    // Taking the buffer over, as the platform decoder may.
    structuredClone(data, { transfer: [data] });
    const audio: PlatformAudio = {
      sampleRate: rate,
      numberOfChannels: channelCount,
      getChannelData: (c) => {
        const channel = new Float32Array(frames).fill(c / 10);
        handed.push(channel);
        return channel;
      },
    };
    return audio;
  };
  return { decode, calls, handed };
}

const refusing: PlatformAudioDecoder = () =>
  Promise.reject(new DOMException("Unable to decode", "EncodingError"));

describe("decodeAudio", () => {
  it("reads WAV files with the editor's own reader, keeping exact samples and depth", async () => {
    const sound = new Sound(44100, [Float32Array.of(-1, 0.5, 1 / 8388608)]);
    const fake = fakeDecoder(1);
    const decoded = await decodeAudio(writeWav(sound, 24), fake.decode);
    expect(decoded).toMatchObject({ bitDepth: 24, wav: true });
    expect(Array.from(decoded.sound.channels[0])).toEqual([-1, 0.5, 1 / 8388608]);
    expect(fake.calls).toHaveLength(0);
  });

  it.each([
    [
      "a 10-channel WAV file",
      riff([
        fmt({ code: 1, channels: 10, rate: 8000, bits: 16 }),
        chunk("data", samples("s16", new Array(10).fill(1))),
      ]),
    ],
    [
      "an A-law WAV file",
      riff([fmt({ code: 6, channels: 1, rate: 8000, bits: 8 }), chunk("data", [1, 2, 3])]),
    ],
    ["a WAV file without data", riff([fmt({ code: 1, channels: 1, rate: 8000, bits: 16 })])],
    ["an MP3 file", ascii("ID3\x04\0\0\0\0\0\0\xff\xfb")],
  ])("hands %s to the platform decoder, keeping at most 8 channels", async (_name, bytes) => {
    const original = bytes.slice();
    const fake = fakeDecoder(10, 22050);
    const decoded = await decodeAudio(bytes, fake.decode);
    expect(decoded).toMatchObject({ bitDepth: 16, wav: false });
    expect(decoded.sound.sampleRate).toBe(22050);
    expect(decoded.sound.channels.map((c) => c[0])).toEqual(
      [0, 1, 2, 3, 4, 5, 6, 7].map((c) => Math.fround(c / 10)),
    );
    // The decoder got a copy it could take over; the caller's bytes and the decoder's channels stay its own.
    expect(fake.calls).toHaveLength(1);
    expect(Array.from(bytes)).toEqual(Array.from(original));
    decoded.sound.channels.forEach((c, k) => expect(c).not.toBe(fake.handed[k]));
  });

  it("gives an empty sound for a decoded file of no frames", async () => {
    const decoded = await decodeAudio(ascii("OggS"), fakeDecoder(2, 44100, 0).decode);
    expect([decoded.sound.length, decoded.sound.channelCount]).toEqual([0, 2]);
  });

  it.each([
    ["rejects", refusing],
    [
      "throws at once",
      (() => {
        throw new TypeError("detached");
      }) as PlatformAudioDecoder,
    ],
    ["answers no channels", fakeDecoder(0).decode],
    ["answers a rate of 0", fakeDecoder(2, 0).decode],
  ])("fails with the one text when the platform decoder %s", async (_name, decode) => {
    await expect(decodeAudio(ascii("hello, this is text\n"), decode)).rejects.toThrowError(
      new Error(notASoundText),
    );
  });

  it("does not show the WAV reader's reason when the platform decoder fails too", async () => {
    const nineChannels = riff([
      fmt({ code: 1, channels: 9, rate: 8000, bits: 16 }),
      chunk("data", new Array(18).fill(0)),
    ]);
    await expect(decodeAudio(nineChannels, refusing)).rejects.toThrowError(
      new Error(notASoundText),
    );
  });
});

describe("decodeAudio's bounds", () => {
  it("refuses a WAV file longer than a channel can hold with its sentence, asking no other decoder", async () => {
    // 2^30 + 1 frames of mono 8-bit: a gigabyte of zeros that is never touched, as the reader
    // refuses on the header's length before it makes the channels.
    const header = riff([fmt({ code: 1, channels: 1, rate: 44100, bits: 8 }), chunk("data", [])]);
    const bytes = new Uint8Array(header.length + 2 ** 30 + 1);
    bytes.set(header);
    new DataView(bytes.buffer).setUint32(header.length - 4, 2 ** 30 + 1, true);
    const { decode, calls } = fakeDecoder(1);
    await expect(decodeAudio(bytes, decode)).rejects.toThrow(
      "This sound is too long: at 44100 Hz, Wug Sound can hold at most 6 h 45 min.",
    );
    expect(calls).toHaveLength(0);
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it("refuses an empty file at once, without asking the platform decoder", async () => {
    const fake = fakeDecoder(2);
    await expect(decodeAudio(new Uint8Array(0), fake.decode)).rejects.toThrowError(
      new Error(notASoundText),
    );
    expect(fake.calls).toHaveLength(0);
  });

  it.each([
    ["compressed bytes", new Uint8Array(3 * 1_048_576).fill(7), 11_000],
    [
      "bytes that begin like WAV and that the WAV reader refuses",
      (() => {
        const bytes = new Uint8Array(3 * 1_048_576);
        bytes.set(riff([fmt({ code: 17, channels: 1, rate: 8000, bits: 4 })]));
        return bytes;
      })(),
      5_750,
    ],
  ])(
    "gives up on a platform decoder that never answers once the bound for %s has passed",
    async (_name, bytes, bound) => {
      vi.useFakeTimers();
      const limit = decodeTimeLimit(bytes.length, isWav(bytes));
      expect(limit).toBe(bound);
      let settled: unknown = null;
      decodeAudio(bytes, () => new Promise<PlatformAudio>(() => {})).then(
        () => (settled = "decoded"),
        (error: Error) => (settled = error),
      );
      await vi.advanceTimersByTimeAsync(limit - 1);
      expect(settled).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(settled).toEqual(new Error(notASoundText));
    },
  );

  it("waits for a slow platform decoder that answers within the bound", async () => {
    vi.useFakeTimers();
    const bytes = ascii("OggS slow");
    const fake = fakeDecoder(1, 44100, 5);
    const slow: PlatformAudioDecoder = (data) =>
      new Promise((resolve) => setTimeout(resolve, decodeTimeLimit(bytes.length) - 1)).then(() =>
        fake.decode(data),
      );
    const decoding = decodeAudio(bytes, slow);
    await vi.advanceTimersByTimeAsync(decodeTimeLimit(bytes.length));
    expect((await decoding).sound.length).toBe(5);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("decodeAudio with a native decoder", () => {
  const mp3 = ascii("ID3\x04\0\0\0\0\0\0\xff\xfb");
  const nativeSound = {
    sound: new Sound(48000, [Float32Array.of(0.25, 0.5)]),
    bitDepth: 16,
    wav: false,
  } as const;

  /** A native decoder that records its calls and answers as told. */
  function nativeDecoder(answer: () => Promise<typeof nativeSound>) {
    const calls: Uint8Array[] = [];
    const decode: NativeAudioDecoder = (bytes) => {
      calls.push(bytes);
      return answer();
    };
    return { decode, calls };
  }

  it("leaves WAV files its reader takes to the reader", async () => {
    const native = nativeDecoder(() => Promise.resolve(nativeSound));
    const decoded = await decodeAudio(
      writeWav(new Sound(8000, [Float32Array.of(0.5)]), 16),
      refusing,
      native.decode,
    );
    expect(decoded.wav).toBe(true);
    expect(native.calls).toHaveLength(0);
  });

  it("decodes everything else natively, without the platform decoder", async () => {
    const native = nativeDecoder(() => Promise.resolve(nativeSound));
    const platform = fakeDecoder(2);
    expect(await decodeAudio(mp3, platform.decode, native.decode)).toBe(nativeSound);
    expect(native.calls).toEqual([mp3]);
    expect(platform.calls).toHaveLength(0);
  });

  it.each([
    ["the message itself, as the desktop's calls reject", notASoundText, notASoundText],
    ["an error", new Error(notASoundText), notASoundText],
    ["a decoder that stopped answering", decoderStoppedText, decoderStoppedText],
  ])(
    "takes the native decoder's verdict at once, without the platform decoder (%s)",
    async (_name, verdict, text) => {
      const native = nativeDecoder(() => Promise.reject(verdict));
      const platform = fakeDecoder(2);
      await expect(decodeAudio(mp3, platform.decode, native.decode)).rejects.toThrowError(
        new Error(text),
      );
      expect(platform.calls).toHaveLength(0);
    },
  );

  it.each([
    ["the native side lacks the command", "Unknown command: decode_sound_bytes"],
    ["GStreamer cannot start", "The native sound decoder is not available: no registry"],
    ["the bytes did not reach the page", new Error("The answer's bytes did not reach the page.")],
  ])("falls back to the platform decoder when %s", async (_name, failure) => {
    const native = nativeDecoder(() => Promise.reject(failure));
    const platform = fakeDecoder(1, 44100, 4);
    const decoded = await decodeAudio(mp3, platform.decode, native.decode);
    expect([decoded.sound.sampleRate, decoded.sound.length, decoded.wav]).toEqual([
      44100,
      4,
      false,
    ]);
    expect(platform.calls).toHaveLength(1);
  });
});

describe("decodeAudio with a limit on the sound", () => {
  const mp3 = ascii("ID3\x04\0\0\0\0\0\0\xff\xfb");
  const limit: SoundLimit = { samples: 8, text: "At most eight samples" };

  it("refuses the platform decoder's sound over the limit before it copies a channel", async () => {
    const platform = fakeDecoder(3, 48000, 3);
    await expect(decodeAudio(mp3, platform.decode, undefined, limit)).rejects.toThrowError(
      new SoundLimitError(limit.text),
    );
    // Only the first channel was looked at, for its length.
    expect(platform.handed).toHaveLength(1);
    const within = await decodeAudio(mp3, fakeDecoder(2, 48000, 4).decode, undefined, limit);
    expect(within.sound.length).toBe(4);
  });

  it("refuses a WAV file over the limit before it makes a channel, asking no other decoder", async () => {
    const platform = fakeDecoder(1, 48000, 1);
    const native = vi.fn(() => Promise.reject(new Error("not asked")));
    // Nine 8-bit frames, one more than the limit holds; eight are taken.
    const wav = (frames: number) =>
      riff([
        fmt({ code: 1, channels: 1, rate: 8000, bits: 8 }),
        chunk("data", new Uint8Array(frames)),
      ]);
    await expect(decodeAudio(wav(9), platform.decode, native, limit)).rejects.toThrowError(
      new SoundLimitError(limit.text),
    );
    expect(native).not.toHaveBeenCalled();
    expect(platform.calls).toHaveLength(0);
    expect((await decodeAudio(wav(8), platform.decode, native, limit)).sound.length).toBe(8);
  });

  it("takes the native decoder's refusal by the limit as a verdict", async () => {
    const platform = fakeDecoder(1, 48000, 1);
    const native = () => Promise.reject(new SoundLimitError(limit.text));
    await expect(decodeAudio(mp3, platform.decode, native, limit)).rejects.toThrowError(limit.text);
    expect(platform.calls).toHaveLength(0);
  });
});
