// Without IndexedDB: the store's failure paths. The store itself is tested in Chromium
// (tests/browser/recentFiles.e2e.ts).
import { describe, expect, it } from "vitest";
import { listRecentFiles, openRecentDatabase, rememberRecentFile } from "./recentStore";

describe("recent files without IndexedDB", () => {
  it("cannot open the database", async () => {
    expect("indexedDB" in globalThis).toBe(false);
    await expect(openRecentDatabase()).rejects.toThrow(/^IndexedDB unavailable$/);
    await expect(openRecentDatabase({ indexedDB: null })).rejects.toThrow("IndexedDB unavailable");
  });

  it("remembers nothing, silently, and lists nothing", async () => {
    await expect(
      rememberRecentFile({ name: "a.wav", data: new Uint8Array(4) }),
    ).resolves.toBeUndefined();
    await expect(listRecentFiles()).resolves.toEqual([]);
  });

  it("swallows a factory that throws", async () => {
    const broken = {
      open() {
        throw new DOMException("The user denied storage.", "SecurityError");
      },
    } as unknown as IDBFactory;
    await expect(openRecentDatabase({ indexedDB: broken })).rejects.toThrow(
      "The user denied storage.",
    );
    await expect(
      rememberRecentFile({ name: "a.wav" }, { indexedDB: broken }),
    ).resolves.toBeUndefined();
    await expect(listRecentFiles({ indexedDB: broken })).resolves.toEqual([]);
  });
});
