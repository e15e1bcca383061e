import { describe, expect, it } from "vitest";
import type { Layer } from "../../engine/layer";
import { Sound } from "../../engine/sound";
import { isPlainLayerSet, planSave, queueSave } from "./saveQueue";

const sound = Sound.empty(44100, 1);
const layer = (name = "Audio", enabled = true): Layer => ({ name, enabled, sound });
const plain = [layer()];
const twoLayers = [layer(), layer("Take 2")];

describe("isPlainLayerSet", () => {
  it.each([
    [[layer()], true],
    [[layer("Audio", false)], false],
    [[layer("Mix")], false],
    [[layer(), layer()], false],
  ])("%#: %s", (layers, expected) => {
    expect(isPlainLayerSet(layers)).toBe(expected);
  });
});

describe("planSave", () => {
  it.each([
    // what, saveAs, handle name, layers, forced, reuse, format
    [
      "Save of a WAV file with one plain layer writes WAV back",
      false,
      "take.WAV",
      plain,
      undefined,
      true,
      "wav",
    ],
    [
      "Save of a WAV file with two layers asks for a project",
      false,
      "take.WAV",
      twoLayers,
      undefined,
      false,
      "wugs",
    ],
    [
      "Save of a WAV file whose layer was renamed asks for a project",
      false,
      "take.wav",
      [layer("Voice")],
      undefined,
      false,
      "wugs",
    ],
    [
      "Save of a WAV file whose layer is muted asks for a project",
      false,
      "take.wav",
      [layer("Audio", false)],
      undefined,
      false,
      "wugs",
    ],
    ["Save of a project writes it back", false, "song.wugs", twoLayers, undefined, true, "wugs"],
    [
      "Save of a project with one layer writes a project",
      false,
      "song.WUGS",
      plain,
      undefined,
      true,
      "wugs",
    ],
    [
      "Save of a compressed file asks for a project",
      false,
      "take.mp3",
      plain,
      undefined,
      false,
      "wugs",
    ],
    ["Save without a file asks for a project", false, null, plain, undefined, false, "wugs"],
    ["Save as of a project asks again", true, "song.wugs", plain, undefined, false, "wugs"],
    ["Save as of a WAV asks for a project", true, "take.wav", plain, undefined, false, "wugs"],
    ["Export WAV of a project asks for a WAV", true, "song.wugs", twoLayers, "wav", false, "wav"],
    ["Export WAV of a WAV file asks again", true, "take.wav", plain, "wav", false, "wav"],
  ] as const)("%s", (_, saveAs, handleName, layers, forcedFormat, reuseHandle, format) => {
    expect(planSave({ saveAs, handleName, layers, forcedFormat, projectFits: true })).toEqual({
      reuseHandle,
      format,
      mixOnly: forcedFormat !== undefined,
      tooLargeForProject: false,
    });
  });

  it.each([
    // what, saveAs, handle name, layers, forced, plan
    [
      "Save of a compressed file asks for a WAV that becomes its file",
      false,
      "podcast.mp3",
      plain,
      undefined,
      { reuseHandle: false, format: "wav", mixOnly: false, tooLargeForProject: true },
    ],
    [
      "Save as of a WAV file asks for a WAV",
      true,
      "take.wav",
      plain,
      undefined,
      { reuseHandle: false, format: "wav", mixOnly: false, tooLargeForProject: true },
    ],
    [
      "Save of a project asks for a WAV of its mix",
      false,
      "song.wugs",
      twoLayers,
      undefined,
      { reuseHandle: false, format: "wav", mixOnly: true, tooLargeForProject: true },
    ],
    [
      "Save of a WAV file with two layers asks for a WAV of their mix",
      false,
      "take.wav",
      twoLayers,
      undefined,
      { reuseHandle: false, format: "wav", mixOnly: true, tooLargeForProject: true },
    ],
    [
      "Save of a WAV file with one plain layer still writes it back",
      false,
      "take.wav",
      plain,
      undefined,
      { reuseHandle: true, format: "wav", mixOnly: false, tooLargeForProject: false },
    ],
    [
      "Export WAV is an export as always",
      true,
      null,
      twoLayers,
      "wav",
      { reuseHandle: false, format: "wav", mixOnly: true, tooLargeForProject: false },
    ],
  ] as const)(
    "too large for a project: %s",
    (_, saveAs, handleName, layers, forcedFormat, plan) => {
      expect(planSave({ saveAs, handleName, layers, forcedFormat, projectFits: false })).toEqual(
        plan,
      );
    },
  );
});

/** A promise with its resolve and reject at hand. */
function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("queueSave", () => {
  it("runs saves one after another, in the order queued", async () => {
    const holder = { saveChain: Promise.resolve() as Promise<unknown> };
    const log: string[] = [];
    const first = deferred();
    const a = queueSave(
      holder,
      () => true,
      async () => {
        log.push("a starts");
        await first.promise;
        log.push("a ends");
        return "a";
      },
    );
    const b = queueSave(
      holder,
      () => true,
      async () => {
        log.push("b runs");
        return "b";
      },
    );
    await new Promise((r) => setTimeout(r, 10));
    expect(log).toEqual(["a starts"]);
    first.resolve();
    expect(await a).toBe("a");
    expect(await b).toBe("b");
    expect(log).toEqual(["a starts", "a ends", "b runs"]);
  });

  it("skips a save whose document closed while it waited", async () => {
    const holder = { saveChain: Promise.resolve() as Promise<unknown> };
    const first = deferred();
    let open = true;
    let ran = false;
    void queueSave(
      holder,
      () => true,
      () => first.promise,
    );
    const skipped = queueSave(
      holder,
      () => open,
      async () => {
        ran = true;
      },
    );
    open = false;
    first.resolve();
    expect(await skipped).toBeUndefined();
    expect(ran).toBe(false);
  });

  it("goes on after a failed save, which still fails its own promise", async () => {
    const holder = { saveChain: Promise.resolve() as Promise<unknown> };
    const failed = queueSave(
      holder,
      () => true,
      async () => {
        throw new Error("disk full");
      },
    );
    const next = queueSave(
      holder,
      () => true,
      async () => "next",
    );
    await expect(failed).rejects.toThrow("disk full");
    expect(await next).toBe("next");
    await expect(holder.saveChain).resolves.toBe("next");
  });
});
