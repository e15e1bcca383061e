// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AutomationEntryContext, PageTool } from "./entry";

const shell = vi.hoisted(() => ({
  isDesktop: true,
  calls: [] as Array<{ command: string; args: unknown }>,
  fail: new Set<string>(),
}));

vi.mock("../shell", () => ({
  get isDesktop() {
    return shell.isDesktop;
  },
  invoke: async (command: string, args: unknown) => {
    shell.calls.push({ command, args });
    if (shell.fail.has(command)) throw "Not now";
    return null;
  },
}));

const { createAutomationEntry, installAutomation } = await import("./entry");

function context(
  tools: Record<string, PageTool>,
  extra: Partial<AutomationEntryContext> = {},
): AutomationEntryContext {
  return {
    recorder: null,
    tools: new Map(Object.entries(tools)),
    ...extra,
  } as unknown as AutomationEntryContext;
}

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

beforeEach(() => {
  shell.isDesktop = true;
  shell.calls.length = 0;
  shell.fail.clear();
  document.body.innerHTML = "";
});

describe("call", () => {
  const tools: Record<string, PageTool> = {
    get_state: () => ({ active_sound: 0 }),
    select: (args) => ({ selected: args.start ?? 0 }),
    fails: () => {
      throw new Error("The sound is empty");
    },
    throws_text: () => {
      throw "plain text";
    },
  };

  it.each([
    ["an unknown name", "nope", {}, { ok: false, error: "Unknown command: nope" }],
    ["an inherited name", "toString", {}, { ok: false, error: "Unknown command: toString" }],
    ["a prototype name", "__proto__", {}, { ok: false, error: "Unknown command: __proto__" }],
    [
      "an unknown name with bad arguments",
      "nope",
      null,
      { ok: false, error: "Unknown command: nope" },
    ],
    ["null arguments", "select", null, { ok: false, error: "Arguments must be an object" }],
    ["array arguments", "select", [1], { ok: false, error: "Arguments must be an object" }],
    ["text arguments", "select", "x", { ok: false, error: "Arguments must be an object" }],
    ["a tool value", "select", { start: 2 }, { ok: true, value: { selected: 2 } }],
    ["a thrown error", "fails", {}, { ok: false, error: "The sound is empty" }],
    ["a thrown value", "throws_text", {}, { ok: false, error: "plain text" }],
  ])("answers %s", async (_label, name, args, reply) => {
    const entry = createAutomationEntry(context(tools));
    expect(await entry.call(name as string, args)).toEqual(reply);
  });

  it("defaults the arguments to an empty object", async () => {
    const seen: unknown[] = [];
    const entry = createAutomationEntry(context({ select: (args) => seen.push(args) }));
    await entry.call("select");
    expect(seen).toEqual([{}]);
  });

  it("runs calls one at a time in the order issued, also after a failure", async () => {
    const events: string[] = [];
    const slow: PageTool = async (args) => {
      events.push(`start ${String(args.n)}`);
      await delay(20);
      events.push(`end ${String(args.n)}`);
      if (args.n === 1) throw new Error("first failed");
      return args.n;
    };
    const entry = createAutomationEntry(context({ select: slow }));
    const replies = await Promise.all([1, 2, 3].map((n) => entry.call("select", { n })));
    expect(replies).toEqual([
      { ok: false, error: "first failed" },
      { ok: true, value: 2 },
      { ok: true, value: 3 },
    ]);
    expect(events).toEqual(["start 1", "end 1", "start 2", "end 2", "start 3", "end 3"]);
  });
});

describe("the recording and dialog guard", () => {
  const names = ["get_state", "analyze_sound", "export_sound", "ffmpeg_info", "select", "generate"];
  const tools = Object.fromEntries(names.map((name) => [name, () => name]));
  const busy = "Finish recording or close the open dialog before automating edits";

  it.each([
    ["an open dialog", {}, true],
    ["a recording", { recorder: { recording: true } }, false],
    ["the context's own recording test", { recording: () => true }, false],
    ["the context's own dialog test", { dialogOpen: () => true }, false],
  ])("refuses edits during %s and lets reading tools run", async (_label, extra, openDialog) => {
    if (openDialog) {
      const dialog = document.createElement("dialog");
      dialog.setAttribute("open", "");
      document.body.append(dialog);
    }
    const entry = createAutomationEntry(context(tools, extra as Partial<AutomationEntryContext>));
    for (const name of names) {
      const reply = await entry.call(name, {});
      if (["select", "generate"].includes(name)) expect(reply).toEqual({ ok: false, error: busy });
      else expect(reply).toEqual({ ok: true, value: name });
    }
  });

  it("lets edits run when nothing is open", async () => {
    const closed = document.createElement("dialog");
    document.body.append(closed);
    const entry = createAutomationEntry(context(tools));
    expect(await entry.call("select", {})).toEqual({ ok: true, value: "select" });
  });
});

describe("installAutomation", () => {
  it("installs call and run and announces readiness on the desktop", async () => {
    const installed = installAutomation(context({ get_state: () => 7 }));
    expect(Object.keys(installed)).toEqual(["call"]);
    expect(Object.keys(window.__wugsoundAutomation ?? {}).sort()).toEqual(["call", "run"]);
    await delay(0);
    expect(shell.calls).toEqual([{ command: "automation_ready", args: undefined }]);
    await window.__wugsoundAutomation?.run(12, "get_state", {});
    await window.__wugsoundAutomation?.run(13, "get_statez", {});
    expect(shell.calls.slice(1)).toEqual([
      { command: "automation_reply", args: { id: 12, reply: { ok: true, value: 7 } } },
      {
        command: "automation_reply",
        args: { id: 13, reply: { ok: false, error: "Unknown command: get_statez" } },
      },
    ]);
  });

  it("stays quiet in a plain browser and survives failing native calls", async () => {
    shell.isDesktop = false;
    installAutomation(context({}));
    await delay(0);
    expect(shell.calls).toEqual([]);
    shell.isDesktop = true;
    shell.fail.add("automation_ready");
    shell.fail.add("automation_reply");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    installAutomation(context({}));
    await delay(0);
    expect(logged).toHaveBeenCalledWith("automation ready", "Not now");
    await expect(window.__wugsoundAutomation?.run(1, "x", {})).resolves.toBeUndefined();
    logged.mockRestore();
  });
});
