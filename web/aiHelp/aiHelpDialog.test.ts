// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { createAIHelpDialog, type AIHelpPlatform, type AutomationInfo } from "./aiHelpDialog";

const catalog: Array<{ name: string; description: string }> = JSON.parse(
  readFileSync(join(__dirname, "../../resources/tools.json"), "utf8"),
);
const guide = readFileSync(join(__dirname, "../../resources/AGENTS.md"), "utf8");

const info = (changes: Partial<AutomationInfo> = {}): AutomationInfo => ({
  exe_path: "/opt/wug/wugsound",
  guide_path: "/opt/wug/AGENTS.md",
  http_error: null,
  http_running: false,
  http_url: "http://127.0.0.1:47615/mcp",
  stdio: false,
  ...changes,
});

/** A native side that records its calls and answers from the fields below. */
function nativeSide(isDesktop = true) {
  const side = {
    calls: [] as Array<[string, unknown]>,
    info: info(),
    infoFailure: null as string | null,
    switchFailure: null as string | null,
    clipboard: [] as string[],
    clipboardWorks: true,
    platform: null as unknown as AIHelpPlatform,
  };
  side.platform = {
    isDesktop,
    invoke: async (command, args) => {
      side.calls.push([command, args]);
      if (command === "automation_set_http") {
        if (side.switchFailure) throw side.switchFailure;
        side.info = { ...side.info, http_running: (args as { enabled: boolean }).enabled };
        return null;
      }
      if (side.infoFailure) throw side.infoFailure;
      return side.info;
    },
    writeClipboard: async (text) => {
      if (!side.clipboardWorks) throw new Error("denied");
      side.clipboard.push(text);
    },
  };
  return side;
}

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const text = (id: string) => $(id).textContent;
const copy = (target: string) =>
  document.querySelector<HTMLButtonElement>(`button[data-copy="${target}"]`)!;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  document.body.replaceChildren();
});

describe("the dialog's markup", () => {
  it("holds the headings, controls and mnemonics in order", () => {
    createAIHelpDialog(nativeSide().platform);
    const dialog = $("ai-dialog");
    expect(dialog.getAttribute("aria-labelledby")).toBe("ai-title");
    expect(text("ai-title")).toBe("Connect an AI agent");
    expect([...dialog.querySelectorAll("h3")].map((h) => h.textContent)).toEqual([
      "Use this window",
      "Open a separate window",
      "PowerShell CLI",
    ]);
    expect(dialog.querySelector(".ai-checkbox")!.textContent).toBe(
      " Allow local programs to control this window for this session",
    );
    expect($("ai-http").getAttribute("aria-describedby")).toBe("ai-status");
    expect(
      [...dialog.querySelectorAll("[data-mnemonic]")].map((e) => e.getAttribute("data-mnemonic")),
    ).toEqual(["a", "u", "m", "p", "c"]);
    expect(dialog.querySelector("[data-mnemonic='u'] u")!.textContent).toBe("U");
    expect(text("ai-cli")).toBe(
      "powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\\wug-cli.ps1 -Help\n" +
        "powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\\wug-cli.ps1 -Tool get_state",
    );
    expect(dialog.querySelector("#ai-cli + button")!.textContent).toBe("Copy CLI commands");
    expect(dialog.querySelector("code")!.textContent).toBe("-Launch");
    expect(dialog.querySelector("code")!.parentElement!.textContent).toBe(
      "Run these commands from the app\u2019s installation folder. Add -Launch to open the app if it is closed.",
    );
    expect([copy("ai-url").disabled, copy("ai-config").disabled, copy("ai-cli").disabled]).toEqual([
      true,
      true,
      false,
    ]);
    const close = dialog.querySelector("form button")!;
    expect(close.textContent).toBe("Close");
    expect(close.className).toBe("primary");
    expect(dialog.querySelector("form")!.getAttribute("method")).toBe("dialog");
  });

  it("lists the twenty catalog tools in order and carries the guide byte for byte", () => {
    createAIHelpDialog(nativeSide().platform);
    const items = [...$("ai-tools").querySelectorAll("li")];
    expect(items).toHaveLength(20);
    expect(items.map((li) => li.querySelector("code")!.textContent)).toEqual(
      catalog.map((t) => t.name),
    );
    expect(items[0].textContent).toBe(`guide \u2014 ${catalog[0].description}`);
    expect(items.at(-1)!.querySelector("code")!.textContent).toBe("ffmpeg_info");
    expect(text("ai-guide")).toBe(guide);
  });
});

describe("in a plain browser", () => {
  it("shows the note, hides the local access controls and calls nothing native", async () => {
    const side = nativeSide(false);
    createAIHelpDialog(side.platform).show();
    await settle();
    expect($("ai-web-note").hidden).toBe(false);
    expect(text("ai-web-note")).toBe(
      "MCP and CLI access are available in the Windows desktop app. This browser edition includes the guide and command reference.",
    );
    expect($("ai-desktop").hidden).toBe(true);
    expect($("ai-guide-path").hidden).toBe(true);
    expect(side.calls).toEqual([]);
  });
});

describe("on the desktop", () => {
  it("reads the access state on opening and fills address, settings and guide path", async () => {
    const side = nativeSide();
    side.info = info({ http_running: true });
    const help = createAIHelpDialog(side.platform);
    help.show();
    expect(text("ai-status")).toBe("Checking local access\u2026");
    expect($<HTMLInputElement>("ai-http").disabled).toBe(true);
    await settle();
    expect($("ai-desktop").hidden).toBe(false);
    expect($("ai-web-note").hidden).toBe(true);
    expect(side.calls).toEqual([["automation_info", undefined]]);
    expect($<HTMLInputElement>("ai-http").checked).toBe(true);
    expect($<HTMLInputElement>("ai-http").disabled).toBe(false);
    expect(text("ai-status")).toBe("Local access is on.");
    expect(text("ai-url")).toBe("http://127.0.0.1:47615/mcp");
    expect(text("ai-config")).toBe(
      '{\n  "mcpServers": {\n    "wugsound": {\n      "command": "/opt/wug/wugsound",\n      "args": [\n        "--mcp"\n      ]\n    }\n  }\n}',
    );
    expect([copy("ai-url").disabled, copy("ai-config").disabled]).toEqual([false, false]);
    expect(text("ai-guide-path")).toBe("Installed guide: /opt/wug/AGENTS.md");
    expect($("ai-guide-path").hidden).toBe(false);
  });

  it("does nothing when opened while open, and refreshes without switching when opened again", async () => {
    const side = nativeSide();
    const help = createAIHelpDialog(side.platform);
    help.show();
    help.show();
    await settle();
    expect(side.calls).toHaveLength(1);
    help.dialog.close();
    help.show();
    await settle();
    expect(side.calls.map(([command]) => command)).toEqual(["automation_info", "automation_info"]);
  });

  it.each<[string, Partial<AutomationInfo>, string]>([
    ["off", {}, "Local access is off."],
    ["a stored start failure", { http_error: "Port 47615 is in use" }, "Port 47615 is in use"],
    ["a stdio window", { stdio: true }, "This window is connected by stdio."],
    [
      "a stdio window that also serves HTTP",
      { stdio: true, http_running: true },
      "Local access is on.",
    ],
  ])("reports %s", async (_case, changes, status) => {
    const side = nativeSide();
    side.info = info(changes);
    createAIHelpDialog(side.platform).show();
    await settle();
    expect(text("ai-status")).toBe(status);
    expect($<HTMLInputElement>("ai-http").disabled).toBe(changes.stdio === true);
  });

  it("switches access with the checkbox and reports a refused switch with the refreshed state", async () => {
    const side = nativeSide();
    createAIHelpDialog(side.platform).show();
    await settle();
    const box = $<HTMLInputElement>("ai-http");
    box.checked = true;
    box.dispatchEvent(new Event("change"));
    expect(text("ai-status")).toBe("Changing local access\u2026");
    await settle();
    expect(side.calls.slice(1)).toEqual([
      ["automation_set_http", { enabled: true }],
      ["automation_info", undefined],
    ]);
    expect(box.checked).toBe(true);
    expect(text("ai-status")).toBe("Local access is on.");

    side.info = info();
    side.switchFailure = "Port 47615 is already in use by another program";
    box.checked = true;
    box.dispatchEvent(new Event("change"));
    await settle();
    expect(box.checked).toBe(false);
    expect(text("ai-status")).toBe(
      "Could not change local access: Port 47615 is already in use by another program",
    );
  });

  it("keeps the fields and the disabled box when the state cannot be read", async () => {
    const side = nativeSide();
    const help = createAIHelpDialog(side.platform);
    help.show();
    await settle();
    side.infoFailure = "The bridge is not ready";
    await help.refresh();
    expect(text("ai-status")).toBe("Could not read local access status: The bridge is not ready");
    expect($<HTMLInputElement>("ai-http").disabled).toBe(true);
    expect(text("ai-url")).toBe("http://127.0.0.1:47615/mcp");
    side.switchFailure = "switch refused";
    await help.refresh(true);
    expect(text("ai-status")).toBe("Could not read local access status: switch refused");
  });

  it("falls back for a missing guide and an unknown executable", async () => {
    const side = nativeSide();
    side.info = info({ guide_path: null, exe_path: "", http_url: "" });
    createAIHelpDialog(side.platform).show();
    await settle();
    expect(text("ai-guide-path")).toBe("Installed guide: AGENTS.md beside the executable");
    expect(JSON.parse(text("ai-config")!).mcpServers.wugsound).toEqual({
      command: "",
      args: ["--mcp"],
    });
    expect([copy("ai-url").disabled, copy("ai-config").disabled]).toEqual([true, true]);
  });
});

describe("copying", () => {
  it("copies the target's text and says whether it worked; opening again clears the message", async () => {
    const side = nativeSide(false);
    const help = createAIHelpDialog(side.platform);
    help.show();
    copy("ai-cli").click();
    await settle();
    expect(side.clipboard).toEqual([text("ai-cli")]);
    expect(text("ai-copy-status")).toBe("Copied to clipboard.");
    side.clipboardWorks = false;
    copy("ai-cli").click();
    await settle();
    expect(text("ai-copy-status")).toBe("Copy failed. Select the text to copy it manually.");
    help.dialog.close();
    help.show();
    expect(text("ai-copy-status")).toBe("");
  });
});
