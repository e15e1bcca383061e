import { describe, expect, it } from "vitest";
import type { OpenedSound } from "../editor/editorState";
import { soundFileOfBytes } from "../editor/soundFile";
import { openFailuresText } from "./openFailures";
import { watchOpenRequests, type OpenQueueLinks } from "./openQueue";

const record = (name: string): OpenedSound => ({ nativePath: `/sounds/${name}`, name });
const tick = () => new Promise((r) => setTimeout(r, 5));

/** A native side with a queue the test fills, recording what the page did. */
function nativeQueue(options: { failRead?: string; failOpen?: string; failTake?: number } = {}) {
  const queue: OpenedSound[] = [];
  const log: string[] = [];
  const reports: string[] = [];
  /** What each drain with failures said when it ended. */
  const endings: string[] = [];
  let takes = 0;
  let fire: () => void = () => {};
  const gates: (() => void)[] = [];
  const links: OpenQueueLinks = {
    async take() {
      takes++;
      log.push(`take ${takes}`);
      if (takes === options.failTake) throw new Error("queue unavailable");
      return queue.splice(0);
    },
    async read(r) {
      if (r.name === options.failRead) throw new Error(`cannot read ${r.name}`);
      return { file: soundFileOfBytes(new TextEncoder().encode(r.name), r.name), handle: r };
    },
    async open(file, handle) {
      log.push(`open ${file.name} as ${handle.nativePath}`);
      if (file.name === options.failOpen) throw new Error(`damaged ${file.name}`);
      await new Promise<void>((done) => gates.push(done));
      log.push(`opened ${file.name}`);
    },
    report: (error) => reports.push((error as Error).message),
    reportFailures(failures) {
      log.push("failures told");
      endings.push(openFailuresText(failures));
    },
    subscribe(onEvent) {
      log.push("subscribed");
      fire = onEvent;
    },
  };
  const release = async () => {
    for (let i = 0; i < 20; i++) {
      await tick();
      gates.splice(0).forEach((g) => g());
    }
  };
  return { queue, log, reports, endings, links, fire: () => fire(), release };
}

describe("watchOpenRequests", () => {
  it("subscribes before its first drain, which opens files queued before the page was ready", async () => {
    const native = nativeQueue();
    native.queue.push(record("a.wav"), record("b.wugs"));
    watchOpenRequests(native.links);
    await native.release();
    expect(native.log).toEqual([
      "subscribed",
      "take 1",
      "open a.wav as /sounds/a.wav",
      "opened a.wav",
      "open b.wugs as /sounds/b.wugs",
      "opened b.wugs",
    ]);
  });

  it("opens a later drain's files while a file of an earlier drain is still opening", async () => {
    const native = nativeQueue();
    native.queue.push(record("a.wav"), record("c.wav"));
    watchOpenRequests(native.links);
    await tick();
    // While a.wav is still opening (a long or stuck decoding), a second launch hands over b.wav,
    // and another event finds the queue empty.
    native.queue.push(record("b.wav"));
    native.fire();
    native.fire();
    await tick();
    expect(native.log.slice(0, 3)).toEqual(["subscribed", "take 1", "open a.wav as /sounds/a.wav"]);
    expect(native.log).toContain("take 3");
    expect(native.log).toContain("open b.wav as /sounds/b.wav");
    expect(native.log).not.toContain("opened a.wav");
    await native.release();
    // Within a drain the files still open one after another, in queue order.
    expect(native.log.filter((line) => line.includes("c.wav") || line.includes("a.wav"))).toEqual([
      "open a.wav as /sounds/a.wav",
      "opened a.wav",
      "open c.wav as /sounds/c.wav",
      "opened c.wav",
    ]);
    expect(native.log).toContain("opened b.wav");
  });

  it("reports a file that fails and goes on with the next", async () => {
    const native = nativeQueue({ failRead: "gone.wav", failOpen: "bad.wugs" });
    native.queue.push(record("gone.wav"), record("bad.wugs"), record("good.wav"));
    watchOpenRequests(native.links);
    await native.release();
    expect(native.reports).toEqual(["cannot read gone.wav", "damaged bad.wugs"]);
    expect(native.log).toContain("opened good.wav");
    // When the drain ends, its failures are told again together, by file name.
    expect(native.endings).toEqual([
      "Could not open gone.wav: cannot read gone.wav · Could not open bad.wugs: damaged bad.wugs",
    ]);
  });

  it("ends each drain with its own failures, after the files that opened, and a clean drain with none", async () => {
    const native = nativeQueue({ failOpen: "b.wav" });
    native.queue.push(record("a.wav"), record("b.wav"), record("c.wav"));
    watchOpenRequests(native.links);
    await native.release();
    expect(native.reports).toEqual(["damaged b.wav"]);
    expect(native.log.slice(-2)).toEqual(["opened c.wav", "failures told"]);
    expect(native.endings).toEqual(["Could not open b.wav: damaged b.wav"]);
    native.queue.push(record("d.wav"));
    native.fire();
    await native.release();
    expect(native.log.at(-1)).toBe("opened d.wav");
    expect(native.endings).toHaveLength(1);
  });

  it("reports a failed drain and still serves the next event", async () => {
    const native = nativeQueue({ failTake: 1 });
    native.queue.push(record("a.wav"));
    watchOpenRequests(native.links);
    await native.release();
    expect(native.reports).toEqual(["queue unavailable"]);
    native.fire();
    await native.release();
    expect(native.log).toContain("opened a.wav");
  });
});
