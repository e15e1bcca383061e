import { describe, expect, it } from "vitest";
import { CaptureBlocks, captureBlockFrames, type CaptureMessage } from "./captureBlocks";

interface Posted {
  message: CaptureMessage;
  transfer: Transferable[];
}

function capture(): { blocks: CaptureBlocks; posted: Posted[] } {
  const posted: Posted[] = [];
  return {
    blocks: new CaptureBlocks((message, transfer) => posted.push({ message, transfer })),
    posted,
  };
}

/** A render quantum of 128 frames per channel; channel c holds c * 1e6 + the running frame number. */
function quantum(channels: number, firstFrame: number, frames = 128): Float32Array[] {
  return Array.from({ length: channels }, (_, c) =>
    Float32Array.from({ length: frames }, (_, i) => c * 1e6 + firstFrame + i),
  );
}

function channelsOf(entry: Posted): Float32Array[] {
  if (!("channels" in entry.message)) throw new Error("not a block");
  return entry.message.channels;
}

describe("CaptureBlocks", () => {
  it("gathers render quanta into blocks of 4,096 frames in capture order", () => {
    const { blocks, posted } = capture();
    for (let q = 0; q < 40; q++) expect(blocks.process([quantum(2, q * 128)])).toBe(true);
    expect(posted).toHaveLength(1);
    const [left, right] = channelsOf(posted[0]);
    expect(left.length).toBe(captureBlockFrames);
    expect(left[0]).toBe(0);
    expect(left[4095]).toBe(4095);
    expect(right[4095]).toBe(1e6 + 4095);
    // The copies' storage moves with the message; the worklet keeps its own buffers.
    expect(posted[0].transfer).toEqual([left.buffer, right.buffer]);
    expect(blocks.buffers[0].buffer).not.toBe(left.buffer);
    expect(blocks.offset).toBe(40 * 128 - 4096);
  });

  it("splits a long input across the block boundary", () => {
    const { blocks, posted } = capture();
    blocks.process([quantum(1, 0, 4000)]);
    blocks.process([quantum(1, 4000, 200)]);
    expect(posted).toHaveLength(1);
    expect(channelsOf(posted[0])[0][4095]).toBe(4095);
    expect(blocks.buffers[0][0]).toBe(4096);
    expect(blocks.offset).toBe(104);
  });

  it("on stop posts the short last block, then stopped once, then ends processing", () => {
    const { blocks, posted } = capture();
    blocks.process([quantum(1, 0)]);
    blocks.receive({ stop: true });
    blocks.receive({ stop: true });
    expect(posted.map((p) => p.message)).toEqual([
      { channels: [Float32Array.from({ length: 128 }, (_, i) => i)] },
      { stopped: true },
    ]);
    expect(blocks.process([quantum(1, 128)])).toBe(false);
    expect(posted).toHaveLength(2);
  });

  it("stops with nothing pending by saying stopped only", () => {
    const { blocks, posted } = capture();
    blocks.receive({ stop: false });
    blocks.receive("stop");
    expect(posted).toHaveLength(0);
    blocks.receive({ stop: true });
    expect(posted.map((p) => p.message)).toEqual([{ stopped: true }]);
  });

  it("captures at most 8 channels", () => {
    const { blocks, posted } = capture();
    blocks.process([quantum(10, 0)]);
    blocks.receive({ stop: true });
    const channels = channelsOf(posted[0]);
    expect(channels).toHaveLength(8);
    expect(channels[7][0]).toBe(7e6);
  });

  it("flushes what it holds when the channel count changes", () => {
    const { blocks, posted } = capture();
    blocks.process([quantum(2, 0)]);
    blocks.process([quantum(1, 128)]);
    expect(posted).toHaveLength(1);
    expect(channelsOf(posted[0])).toHaveLength(2);
    expect(channelsOf(posted[0])[0].length).toBe(128);
    blocks.receive({ stop: true });
    expect(channelsOf(posted[1])).toHaveLength(1);
    expect(channelsOf(posted[1])[0][0]).toBe(128);
  });

  it("passes over a render call without input channels", () => {
    const { blocks, posted } = capture();
    expect(blocks.process([[]])).toBe(true);
    expect(blocks.process([])).toBe(true);
    expect(blocks.offset).toBe(0);
    expect(posted).toHaveLength(0);
  });
});
