import { describe, expect, it } from "vitest";
import { blockChannels, maxTakeBytes, TakeBuffer } from "./takeBuffer";

const block = (channels: number, frames: number, base: number): Float32Array[] =>
  Array.from({ length: channels }, (_, c) =>
    Float32Array.from({ length: frames }, (_, i) => base + c * 0.5 + i),
  );

describe("TakeBuffer", () => {
  it("joins the kept blocks in order, as wide as the widest block", () => {
    const take = new TakeBuffer();
    take.add(block(1, 3, 0));
    take.add(block(2, 2, 10));
    take.add(block(1, 1, 20));
    expect(take.frames).toBe(6);
    expect(take.bytes).toBe((3 + 4 + 1) * 4);
    const sound = take.build(48000);
    expect(sound.sampleRate).toBe(48000);
    expect(sound.channelCount).toBe(2);
    // A block without channel 1 gives its channel 0 there.
    expect(Array.from(sound.channels[0])).toEqual([0, 1, 2, 10, 11, 20]);
    expect(Array.from(sound.channels[1])).toEqual([0, 1, 2, 10.5, 11.5, 20]);
  });

  it("builds an empty mono sound when nothing was kept", () => {
    const sound = new TakeBuffer().build(44100);
    expect(sound.length).toBe(0);
    expect(sound.channelCount).toBe(1);
  });

  it("keeps blocks up to the cap, then refuses every later one", () => {
    const take = new TakeBuffer();
    take.bytes = maxTakeBytes - 4096 * 4 - 4;
    expect(take.offer(block(1, 4096, 0))).toBe(true);
    expect(take.offer(block(1, 4096, 0))).toBe(false);
    // One frame would still fit, but it would follow a gap.
    expect(take.offer(block(1, 1, 0))).toBe(false);
    expect(take.frames).toBe(4096);
    expect(take.full).toBe(true);
  });

  it("allows a total equal to the cap and refuses one byte beyond it", () => {
    const take = new TakeBuffer();
    take.bytes = maxTakeBytes - 4096 * 2 * 4;
    expect(take.fits(4096, 2)).toBe(true);
    expect(take.fits(4097, 2)).toBe(false);
    take.bytes = maxTakeBytes;
    expect(take.fits(1, 1)).toBe(false);
  });
});

describe("blockChannels", () => {
  const one = new Float32Array(4);
  it.each([
    ["a block", { channels: [one, new Float32Array(4)] }, 2],
    ["no channels", { channels: [] }, null],
    ["no frames", { channels: [new Float32Array(0)] }, null],
    ["uneven channels", { channels: [one, new Float32Array(3)] }, null],
    ["not samples", { channels: [[1, 2]] }, null],
    ["the stopped message", { stopped: true }, null],
    ["nothing", null, null],
  ])("%s", (_name, data, count) => {
    expect(blockChannels(data)?.length ?? null).toBe(count);
  });
});
