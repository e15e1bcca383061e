// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Sound } from "../../engine/sound";
import { runAction } from "../commands/actions";
import { addDocument, newDocument } from "../editor/documents";
import { editingParts } from "../commands/editingParts";
import { installRecentFiles } from "../recent/recentParts";
import { editor } from "../editor/editorState";
import { startEditor } from "../editor/startup";
import { loadPageMarkup } from "../editor/testPage";
import { createTransport, type Transport } from "./transportParts";

const text = (id: string) => document.getElementById(id)!.textContent;
const button = (id: string) => document.getElementById(id) as HTMLButtonElement;

let transport: Transport;

beforeAll(() => {
  loadPageMarkup();
  transport = createTransport();
  startEditor({ ...editingParts(installRecentFiles), ...transport.parts });
});

beforeEach(() => {
  editor.recorder = null;
  editor.pausedPosition = null;
  document.getElementById("status-msg")!.textContent = "";
});

describe("transport wiring", () => {
  it("puts its player into the editor state and sets the initial volume from the slider", () => {
    expect(editor.player).toBe(transport.player);
    expect(transport.player.volume).toBeCloseTo(0.64, 12);
    const slider = document.getElementById("volume") as HTMLInputElement;
    slider.value = "50";
    slider.dispatchEvent(new Event("input"));
    expect(transport.player.volume).toBeCloseTo(0.25, 12);
  });

  it("tells the user to check a sound when there is nothing to play", async () => {
    newDocument();
    await runAction("play");
    expect(text("status-msg")).toBe("Check a sound to include it in playback.");
    expect(transport.player.playing).toBe(false);
  });

  it("plays nothing while recording and keeps a paused position", async () => {
    addDocument(new Sound(44100, [new Float32Array(4410).fill(0.5)]));
    editor.recorder = { duration: 0 };
    editor.pausedPosition = 123.5;
    const generation = transport.player.generation;
    await runAction("play");
    expect(transport.player.playing).toBe(false);
    // Not even a stop reached the player.
    expect(transport.player.generation).toBe(generation);
    expect(editor.pausedPosition).toBe(123.5);
  });

  it("sets the strip and the play controls for the recording state", () => {
    addDocument(new Sound(44100, [new Float32Array(4410).fill(0.5)]));
    editor.recorder = { duration: 0 };
    transport.recording.updateRecordingStrip("Opening input…");
    expect(text("record-status")).toBe("Opening input…");
    expect(button("record-btn").disabled).toBe(true);
    expect(button("record-btn").classList.contains("recording")).toBe(true);
    expect(button("record-btn").getAttribute("aria-pressed")).toBe("true");
    expect(button("record-inputs").disabled).toBe(true);
    expect(button("play-btn").disabled).toBe(true);
    expect(
      [...document.querySelectorAll<HTMLButtonElement>("#sound-tabs button")].every(
        (b) => b.disabled,
      ),
    ).toBe(true);
    editor.recorder = null;
    transport.recording.updateRecordingStrip();
    expect(text("record-status")).toBe("");
    expect(button("record-btn").disabled).toBe(false);
    expect(button("record-btn").getAttribute("aria-pressed")).toBe("false");
    expect(button("play-btn").disabled).toBe(false);
  });

  it("reports that input needs a secure page and opens no tab when the platform has no input", async () => {
    const count = editor.documents.length;
    await runAction("record");
    expect(text("status-msg")).toBe(
      "Could not record: Audio input needs the desktop app, HTTPS or localhost.",
    );
    expect(editor.recorder).toBeNull();
    expect(editor.recordingCount).toBe(0);
    expect(editor.documents.length).toBe(count);
    expect(button("record-btn").disabled).toBe(false);
    expect(text("record-status")).toBe("");
  });

  it("stops playback rather than a take when nothing records", async () => {
    editor.pausedPosition = 10;
    await runAction("stop");
    expect(editor.pausedPosition).toBeNull();
    expect(button("play-btn").dataset.tip).toBe("Play (Space)");
  });
});
