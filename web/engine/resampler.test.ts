import { describe, expect, it, vi } from "vitest";
import { readWav, writeWav } from "../formats";
import {
  makeBandLimitedResample,
  type OfflineRendering,
  type RenderedAudio,
  type ResamplingPlatform,
} from "./resampler";
import { Sound } from "./sound";

const stereo = new Sound(44100, [
  Float32Array.of(0.5, -0.25, 1e-7, 0.75),
  Float32Array.of(-1, 2, 0, 0.125),
]);

/** Stands in for the native `resample_sound` command: reads the WAV, converts it, answers a WAV. */
function nativeCommand() {
  return vi.fn(async (command: string, body: Uint8Array, headers: Record<string, string>) => {
    expect(command).toBe("resample_sound");
    const { sound, bitDepth } = readWav(body);
    expect(bitDepth).toBe(32);
    const rate = Number(headers["x-wug-rate"]);
    return writeWav(sound.conform(rate, sound.channelCount), 32).slice().buffer;
  });
}

/** A small offline renderer in the manner of the browser's, holding each sample until the next. */
function offlineRendering(log: string[]) {
  return (channels: number, length: number, sampleRate: number): OfflineRendering => {
    log.push(`context ${channels} ${length} ${sampleRate}`);
    const makeBuffer = (count: number, frames: number, rate: number) => {
      const data = Array.from({ length: count }, () => new Float32Array(frames));
      const buffer: RenderedAudio & { rate: number } = {
        rate,
        numberOfChannels: count,
        getChannelData: (k) => data[k],
        copyToChannel: (source, k) => data[k].set(source),
      };
      return buffer;
    };
    const player = {
      buffer: null as (RenderedAudio & { rate: number }) | null,
      connect: (destination: unknown) => log.push(`connect ${destination === context.destination}`),
      start: (when?: number) => log.push(`start ${when}`),
    };
    const context = {
      destination: {},
      createBuffer: makeBuffer,
      createBufferSource: () => player,
      startRendering: async () => {
        const output = makeBuffer(channels, length, sampleRate);
        const input = player.buffer;
        if (!input) throw new Error("No buffer was played.");
        for (let k = 0; k < channels; k++) {
          const from = input.getChannelData(k);
          output.getChannelData(k).forEach((_, i, out) => {
            out[i] = from[Math.min(from.length - 1, Math.floor((i * input.rate) / sampleRate))];
          });
        }
        return output;
      },
    };
    return context as unknown as OfflineRendering;
  };
}

const desktop = (invokeBytes: ResamplingPlatform["invokeBytes"]): ResamplingPlatform => ({
  isDesktop: true,
  invokeBytes,
  writeWav,
  readWav,
});

describe("bandLimitedResample", () => {
  it("returns a sound already at the rate as it is", async () => {
    const invoke = nativeCommand();
    expect(await makeBandLimitedResample(desktop(invoke))(stereo, 44100)).toBe(stereo);
    expect(invoke).not.toHaveBeenCalled();
  });

  it("on the desktop sends a 32-bit float WAV with the rate in x-wug-rate and reads the answer", async () => {
    const invoke = nativeCommand();
    const result = await makeBandLimitedResample(desktop(invoke))(stereo, 88200);
    const [, body, headers] = invoke.mock.calls[0];
    expect(headers).toEqual({ "x-wug-rate": "88200" });
    expect(readWav(body).sound.channels.map((c) => Array.from(c))).toEqual(
      stereo.channels.map((c) => Array.from(c)),
    );
    expect([result.sampleRate, result.channelCount, result.length]).toEqual([88200, 2, 8]);
    expect(result.channels[1][1]).toBe(0.5);
  });

  it("passes the native command's failure on", async () => {
    const failing = makeBandLimitedResample(
      desktop(async () => Promise.reject(new Error("FFmpeg failed"))),
    );
    await expect(failing(stereo, 48000)).rejects.toThrow("FFmpeg failed");
  });

  it("in a browser renders offline at the target rate and copies the rendered channels", async () => {
    const log: string[] = [];
    const resample = makeBandLimitedResample({
      isDesktop: false,
      invokeBytes: () => Promise.reject(new Error("no native side")),
      writeWav,
      readWav,
      createOfflineRendering: offlineRendering(log),
    });
    const result = await resample(stereo, 22050);
    expect(log).toEqual(["context 2 2 22050", "connect true", "start 0"]);
    expect([result.sampleRate, result.length]).toEqual([22050, 2]);
    expect(result.channels.map((c) => Array.from(c))).toEqual([
      [0.5, Math.fround(1e-7)],
      [-1, 0],
    ]);
  });

  it("in a browser makes an empty sound when the converted length rounds to 0", async () => {
    const log: string[] = [];
    const resample = makeBandLimitedResample({
      isDesktop: false,
      invokeBytes: () => Promise.reject(new Error("no native side")),
      writeWav,
      readWav,
      createOfflineRendering: offlineRendering(log),
    });
    const result = await resample(new Sound(192000, [Float32Array.of(1)]), 8000);
    expect([result.sampleRate, result.channelCount, result.length, log.length]).toEqual([
      8000, 1, 0, 0,
    ]);
  });

  it("in a browser without offline rendering needs another resampler", async () => {
    const resample = makeBandLimitedResample({
      isDesktop: false,
      invokeBytes: async () => new Uint8Array(),
      writeWav,
      readWav,
    });
    await expect(resample(stereo, 48000)).rejects.toThrow("A band-limited resampler is required");
  });
});

// The browser's own offline context fits what the resampler asks of the platform.
export const browserRendering: ResamplingPlatform["createOfflineRendering"] = (
  channels,
  length,
  rate,
) => new OfflineAudioContext(channels, length, rate);
