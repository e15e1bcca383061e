import { describe, expect, it } from "vitest";
import {
  isSameRecentFile,
  keptData,
  recentAge,
  recentDataLimit,
  recentDeletions,
  storedHandle,
  type RecentCandidate,
  type RecentFile,
} from "./recentFiles";

/** Stands in for a browser file handle: same entry when the ids match; "broken" fails the test. */
class EntryHandle {
  constructor(readonly id: string) {}
  async isSameEntry(other: unknown): Promise<boolean> {
    if (this.id === "broken") throw new Error("The handle is gone.");
    return other instanceof EntryHandle && other.id === this.id;
  }
}

const native = (nativePath: string) => ({ nativePath, name: nativePath.split("/").pop()! });
const entry = (time: number, name: string, handle: RecentFile["handle"] = null): RecentFile => ({
  time,
  name,
  handle,
  data: null,
});

describe("isSameRecentFile", () => {
  it.each<[string, RecentCandidate, RecentCandidate, boolean]>([
    [
      "equal native paths",
      { name: "Take.wav", handle: native("/Music/Take.wav") },
      { name: "Take.wav", handle: native("/Music/Take.wav") },
      true,
    ],
    [
      "native paths that differ only in letter case",
      { name: "take.wav", handle: native("/music/take.wav") },
      { name: "take.WAV", handle: native("/music/take.WAV") },
      false,
    ],
    [
      "different native paths with the same name",
      { name: "take.wav", handle: native("/a/take.wav") },
      { name: "take.wav", handle: native("/b/take.wav") },
      false,
    ],
    [
      "browser handles of one entry with different names",
      { name: "old.wav", handle: new EntryHandle("x") },
      { name: "new.wav", handle: new EntryHandle("x") },
      true,
    ],
    [
      "browser handles of different entries with one name",
      { name: "take.wav", handle: new EntryHandle("x") },
      { name: "take.wav", handle: new EntryHandle("y") },
      false,
    ],
    [
      "a failing same-entry test",
      { name: "take.wav", handle: new EntryHandle("x") },
      { name: "take.wav", handle: new EntryHandle("broken") },
      false,
    ],
    [
      "no handles and the same name",
      { name: "a.wav", handle: null },
      { name: "a.wav", handle: null },
      true,
    ],
    [
      "no handles and names that differ in case",
      { name: "a.wav", handle: null },
      { name: "A.wav", handle: null },
      false,
    ],
    [
      "a native record against no handle, by name",
      { name: "a.wav", handle: native("/x/a.wav") },
      { name: "a.wav", handle: null },
      true,
    ],
    [
      "a native record against a browser handle, by name",
      { name: "a.wav", handle: native("/x/a.wav") },
      { name: "b.wav", handle: new EntryHandle("x") },
      false,
    ],
  ])("%s", async (_, old, next, same) => {
    expect(await isSameRecentFile(old, next)).toBe(same);
  });
});

describe("recentDeletions", () => {
  const eight = Array.from({ length: 8 }, (_, i) => entry(100 + i, `f${i}.wav`));

  it("drops the oldest when a ninth different file comes", async () => {
    expect(await recentDeletions(eight, { name: "new.wav", handle: null })).toEqual([100]);
  });

  it("replaces the entry of the same file without dropping another", async () => {
    expect(await recentDeletions(eight, { name: "f3.wav", handle: null })).toEqual([103]);
  });

  it("deletes every entry of the same file and prunes by time, not by list order", async () => {
    const mixed = [
      entry(50, "b.wav", native("/M/Take.wav")),
      ...[...eight].reverse(),
      entry(10, "a.wav", native("/m/take.wav")),
    ];
    const gone = await recentDeletions(mixed, { name: "take.wav", handle: native("/M/TAKE.WAV") });
    expect(gone.sort((a, b) => a - b)).toEqual([10, 50, 100]);
  });

  it("keeps a short list whole", async () => {
    expect(await recentDeletions(eight.slice(0, 7), { name: "new.wav", handle: null })).toEqual([]);
    expect(await recentDeletions([], { name: "new.wav", handle: null })).toEqual([]);
  });

  it("prunes an overfull list down to seven others", async () => {
    const twelve = Array.from({ length: 12 }, (_, i) => entry(i, `g${i}.wav`));
    expect(await recentDeletions(twelve, { name: "new.wav", handle: null })).toEqual([
      0, 1, 2, 3, 4,
    ]);
  });
});

describe("keptData", () => {
  it("keeps up to 32 MiB and drops more", () => {
    expect(keptData(new Uint8Array(recentDataLimit))?.byteLength).toBe(recentDataLimit);
    expect(keptData(new Uint8Array(recentDataLimit + 1))).toBeNull();
    expect(keptData(null)).toBeNull();
    expect(keptData(undefined)).toBeNull();
  });

  it("keeps only the bytes of a view, not its whole buffer", () => {
    const buffer = new Uint8Array([1, 2, 3, 4, 5]).buffer;
    const kept = keptData(new Uint8Array(buffer, 1, 3))!;
    expect([...kept]).toEqual([2, 3, 4]);
    expect(kept.buffer.byteLength).toBe(3);
    expect([...keptData(buffer)!]).toEqual([1, 2, 3, 4, 5]);
  });
});

describe("storedHandle", () => {
  it("stores a native record by its path and name only", () => {
    const record = { nativePath: "/m/a.wav", name: "a.wav", extra: () => 1 };
    expect(storedHandle(record)).toEqual({ nativePath: "/m/a.wav", name: "a.wav" });
  });

  it("keeps a browser handle and gives null for none", () => {
    const handle = new EntryHandle("x");
    expect(storedHandle(handle)).toBe(handle);
    expect(storedHandle(null)).toBeNull();
    expect(storedHandle(undefined)).toBeNull();
  });
});

describe("recentAge", () => {
  const now = 1_800_000_000_000;
  it.each([
    ["written in the future", -5_000, "now"],
    ["just written", 0, "now"],
    ["59 seconds", 59_000, "now"],
    ["60 seconds", 60_000, "1m ago"],
    ["61 seconds", 61_000, "1m ago"],
    ["59 minutes 59 seconds", 3_599_000, "59m ago"],
    ["one hour", 3_600_000, "1h ago"],
    ["23 hours 59 minutes", 86_340_000, "23h ago"],
    ["25 hours", 90_000_000, "1d ago"],
    ["ten days", 864_000_000, "10d ago"],
  ])("%s ago reads %s", (_, age, text) => {
    expect(recentAge(now - age, now)).toBe(text);
  });
});
