// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { actionNames, actionTable, installActions, runAction } from "./actions";
import { editor } from "../editor/editorState";
import { onShortcutKey } from "./keyboard";

beforeEach(() => {
  document.body.innerHTML = '<div id="status-msg"></div><input id="field" />';
  editor.recorder = null;
});

const status = () => document.getElementById("status-msg")!.textContent;

describe("the dispatcher", () => {
  it("knows the 48 actions, each once", () => {
    expect(actionNames.length).toBe(48);
    expect(new Set(actionNames).size).toBe(48);
  });

  it("refuses an unknown name", async () => {
    await expect(runAction("explode")).rejects.toThrow("Unknown action: explode");
    await expect(runAction("toString")).rejects.toThrow("Unknown action: toString");
  });

  it("refuses an action whose part is not installed", async () => {
    expect(actionTable["generate-tone"]).toBeNull();
    await expect(runAction("generate-tone")).rejects.toThrow("This command is not available yet.");
  });

  it("passes the handler's result and arguments through", async () => {
    const play = vi.fn((...args: unknown[]) => args.length);
    installActions({ play });
    await expect(runAction("play", 1, 2)).resolves.toBe(2);
    expect(play).toHaveBeenCalledWith(1, 2);
  });

  it.each(["cut", "save", "undo", "add-audio-layer", "generate-tone"])(
    "while recording, %s only shows the status",
    async (name) => {
      const handler = vi.fn();
      installActions({ [name]: handler });
      editor.recorder = { duration: 1 };
      await expect(runAction(name)).resolves.toBeUndefined();
      expect(handler).not.toHaveBeenCalled();
      expect(status()).toBe("Stop recording before editing sounds.");
    },
  );

  it.each(["record", "stop", "play", "exit"])("while recording, %s still runs", async (name) => {
    const handler = vi.fn(() => "ran");
    installActions({ [name]: handler });
    editor.recorder = { duration: 1 };
    await expect(runAction(name)).resolves.toBe("ran");
    expect(status()).toBe("");
  });
});

describe("shortcuts while recording", () => {
  it.each([
    ["Ctrl+S", { key: "s", ctrlKey: true }],
    ["Ctrl+Z", { key: "z", ctrlKey: true }],
    ["Delete", { key: "Delete" }],
  ])("%s does nothing", (_, init) => {
    const save = vi.fn();
    installActions({ save, undo: save, delete: save });
    editor.recorder = { duration: 1 };
    const event = new KeyboardEvent("keydown", { ...init, cancelable: true });
    onShortcutKey(event);
    expect(event.defaultPrevented).toBe(false);
    expect(save).not.toHaveBeenCalled();
  });

  it("Space stops the recording", () => {
    const stop = vi.fn();
    installActions({ stop });
    editor.recorder = { duration: 1 };
    const event = new KeyboardEvent("keydown", { key: " ", cancelable: true });
    onShortcutKey(event);
    expect(event.defaultPrevented).toBe(true);
    expect(stop).toHaveBeenCalledTimes(1);
  });
});

describe("shortcuts in a text field", () => {
  it("leave undo to the field but save the document", async () => {
    const undo = vi.fn();
    const save = vi.fn();
    installActions({ undo, save });
    document.getElementById("field")!.focus();
    const typing = new KeyboardEvent("keydown", { key: "z", ctrlKey: true, cancelable: true });
    onShortcutKey(typing);
    expect(typing.defaultPrevented).toBe(false);
    const saving = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, cancelable: true });
    onShortcutKey(saving);
    expect(saving.defaultPrevented).toBe(true);
    await Promise.resolve();
    expect(undo).not.toHaveBeenCalled();
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("Ctrl+Shift+O does nothing", () => {
    const open = vi.fn();
    installActions({ open });
    const event = new KeyboardEvent("keydown", {
      key: "O",
      ctrlKey: true,
      shiftKey: true,
      cancelable: true,
    });
    onShortcutKey(event);
    expect(event.defaultPrevented).toBe(false);
    expect(open).not.toHaveBeenCalled();
  });
});

describe("actions behind hooks", () => {
  it("save is unavailable until the file flows install their hook, then runs through it", async () => {
    const { hooks } = await import("../editor/editorState");
    const { setupActions } = await import("./actions");
    setupActions();
    await expect(runAction("save")).rejects.toThrow("This command is not available yet.");
    const saveDocument = vi.fn(async () => null);
    hooks.saveDocument = saveDocument;
    editor.current = { name: "" } as never;
    await runAction("export-wav");
    expect(saveDocument).toHaveBeenCalledWith(true, editor.current, "wav");
    hooks.saveDocument = null;
    editor.current = null;
  });
});
