import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { collectAfterMs, collectFromBytes, memoryRelease } from "./memoryRelease";

describe("memoryRelease", () => {
  let collections: number;
  let release: ReturnType<typeof memoryRelease>;
  beforeEach(() => {
    vi.useFakeTimers();
    collections = 0;
    release = memoryRelease(() => collections++);
  });
  afterEach(() => vi.useRealTimers());

  it("never asks for small releases, however long the page waits", () => {
    release.letGo(collectFromBytes / 4);
    release.letGo(collectFromBytes / 4);
    vi.advanceTimersByTime(60_000);
    expect(collections).toBe(0);
  });

  it("asks once for a run of large releases, when they pause", () => {
    for (let i = 0; i < 5; i++) {
      release.letGo(collectFromBytes * 20);
      vi.advanceTimersByTime(collectAfterMs - 1);
    }
    expect(collections).toBe(0);
    vi.advanceTimersByTime(1);
    expect(collections).toBe(1);
  });

  it("adds small releases up, and counts again from nothing after asking", () => {
    release.letGo(collectFromBytes / 2);
    release.letGo(collectFromBytes / 2);
    vi.advanceTimersByTime(collectAfterMs);
    expect(collections).toBe(1);
    release.letGo(collectFromBytes / 2);
    vi.advanceTimersByTime(collectAfterMs * 10);
    expect(collections).toBe(1);
  });
});
