// The agent-connection dialog in the built page in headless Chromium: fetched on first use as a
// script and style sheet of its own, the browser edition's content, copying, closing, and the
// agent entry's refusal of edits while it is open.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { root, savePageScreenshot, startPageSession, type PageSession } from "./harness";

const catalog: Array<{ name: string; description: string }> = JSON.parse(
  readFileSync(join(root, "resources/tools.json"), "utf8"),
);
const guide = readFileSync(join(root, "resources/AGENTS.md"), "utf8");

let session: PageSession;

beforeAll(async () => {
  session = await startPageSession();
});

afterAll(async () => {
  await session?.close();
});

async function openFromHelpMenu(page: Page): Promise<void> {
  await page.click('.menu-btn[data-mnemonic="h"]');
  await page.click('[data-action="ai-help"]');
  await page.waitForSelector("#ai-dialog[open]");
}

function agentCall(page: Page, name: string, args: unknown = {}) {
  return page.evaluate(([name, args]) => (window as any).__wugsoundAutomation.call(name, args), [
    name,
    args,
  ] as const);
}

describe("agent-connection dialog in a plain browser", () => {
  it("loads its own script and style sheet once, on first use", async () => {
    const { context, page } = await session.open({ width: 1000, height: 900 });
    const fetched: string[] = [];
    page.on("request", (request) => fetched.push(new URL(request.url()).pathname));
    await page.waitForTimeout(200);
    expect(fetched.filter((path) => path.includes("aiHelp"))).toEqual([]);
    expect(await page.$("#ai-dialog")).toBeNull();

    await openFromHelpMenu(page);
    const dialogFiles = fetched.filter((path) => path.includes("aiHelp"));
    expect(dialogFiles.some((path) => path.endsWith(".js"))).toBe(true);
    expect(dialogFiles.some((path) => path.endsWith(".css"))).toBe(true);
    // The style sheet applies: the dialog is at most 680 px wide and copy status hides while empty.
    const looks = await page.evaluate(() => {
      const dialog = document.getElementById("ai-dialog")!;
      return {
        width: dialog.getBoundingClientRect().width,
        wrap: getComputedStyle(dialog).overflowWrap,
        copyStatus: getComputedStyle(document.getElementById("ai-copy-status")!).display,
        focused: document.activeElement?.textContent,
      };
    });
    expect(looks.width).toBe(680);
    expect(looks.wrap).toBe("anywhere");
    expect(looks.copyStatus).toBe("none");
    expect(looks.focused).toBe("Close");
    await savePageScreenshot(page, "ai-help-browser");

    await page.click("#ai-dialog form button");
    await page.waitForSelector("#ai-dialog:not([open])", { state: "attached" });
    const before = fetched.length;
    await openFromHelpMenu(page);
    expect(fetched.slice(before).filter((path) => path.includes("aiHelp"))).toEqual([]);
    expect(await page.$$eval("#ai-dialog", (all) => all.length)).toBe(1);
    await context.close();
  });

  it("shows the browser note, the command line examples, the catalog and the guide", async () => {
    const { context, page } = await session.open();
    await openFromHelpMenu(page);
    const shown = await page.evaluate(() => {
      const visible = (id: string) => {
        const element = document.getElementById(id)!;
        return element.getClientRects().length > 0;
      };
      return {
        note: visible("ai-web-note"),
        desktop: visible("ai-desktop"),
        guidePath: visible("ai-guide-path"),
        cli: document.getElementById("ai-cli")!.textContent,
        tools: [...document.querySelectorAll("#ai-tools li")].map((li) => li.textContent),
        guide: document.getElementById("ai-guide")!.textContent,
      };
    });
    expect(shown.note).toBe(true);
    expect(shown.desktop).toBe(false);
    expect(shown.guidePath).toBe(false);
    expect(shown.cli).toContain(".\\wug-cli.ps1 -Tool get_state");
    expect(shown.tools).toEqual(catalog.map((tool) => `${tool.name} \u2014 ${tool.description}`));
    expect(shown.guide).toBe(guide);
    await context.close();
  });

  it("copies the command line examples to the clipboard", async () => {
    const { context, page } = await session.open();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: session.url });
    await openFromHelpMenu(page);
    await page.click('button[data-copy="ai-cli"]');
    await page.waitForFunction(() => document.getElementById("ai-copy-status")!.textContent !== "");
    expect(await page.textContent("#ai-copy-status")).toBe("Copied to clipboard.");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toBe(await page.textContent("#ai-cli"));
    await context.close();
  });

  it("holds agent edits back while it is open and lets them run once it closes", async () => {
    const { context, page } = await session.open();
    await openFromHelpMenu(page);
    expect(await agentCall(page, "new_sound")).toEqual({
      ok: false,
      error: "Finish recording or close the open dialog before automating edits",
    });
    const state = await agentCall(page, "get_state");
    expect(state.ok).toBe(true);
    expect(state.value.sounds).toHaveLength(1);
    await page.keyboard.press("Escape");
    await page.waitForSelector("#ai-dialog:not([open])", { state: "attached" });
    expect((await agentCall(page, "new_sound")).ok).toBe(true);
    await context.close();
  });
});
