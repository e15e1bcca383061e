// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Sound } from "../../engine/sound";
import { runAction, setupActions } from "../commands/actions";
import { comparisonParts } from "./comparisonParts";
import type { ComparisonView } from "./comparisonView";
import { activateDocument, addDocument, closeDocument, newDocument } from "../editor/documents";
import { editor, installHooks, mainView, type SoundDocument } from "../editor/editorState";
import { startEditor } from "../editor/startup";
import { loadPageMarkup } from "../editor/testPage";

/** `seconds` of a quiet ramp at `rate`, `channels` channels. */
function take(seconds: number, rate = 44100, channels = 1): Sound {
  const frames = Math.round(seconds * rate);
  const data = new Float32Array(frames);
  for (let i = 0; i < frames; i++) data[i] = ((i % 100) - 50) / 200;
  return new Sound(
    rate,
    Array.from({ length: channels }, () => data.slice()),
  );
}

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const compareControls = () => [
  ...document.querySelectorAll<HTMLButtonElement>('[data-action="compare-waveforms"]'),
];
const comparison = () => editor.comparison as ComparisonView;
const options = () =>
  [...byId<HTMLSelectElement>("compare-sound").options].map((o) => [o.textContent, o.value]);

function click(id: string, checked?: boolean): void {
  const element = byId<HTMLInputElement>(id);
  if (checked === undefined) element.click();
  else {
    element.checked = checked;
    element.dispatchEvent(new Event("change"));
  }
}

let stops = 0;

beforeAll(() => {
  loadPageMarkup();
  // Both stages are 1040 px wide: the timeline spans 1000 px when fitted.
  for (const id of ["stage", "compare-stage"]) {
    Object.defineProperty(byId(id), "clientWidth", { value: 1040 });
    Object.defineProperty(byId(id), "clientHeight", { value: 200 });
  }
  startEditor({ ...comparisonParts, installActions: setupActions });
  installHooks({ stopPlayback: () => void stops++ });
});

beforeEach(() => {
  editor.recorder = null;
  editor.documents.length = 0;
  editor.current = null;
  comparison().reference = null;
  comparison().enabled = false;
  newDocument();
  stops = 0;
});

/** Opens documents after the empty first one and answers them. */
function open(...sounds: [string, Sound][]): SoundDocument[] {
  return sounds.map(([name, sound]) => addDocument(sound, { name }));
}

describe("turning the comparison on and off", () => {
  it("cannot be turned on with one document", () => {
    expect(compareControls()).toHaveLength(3);
    for (const control of compareControls()) expect(control.disabled).toBe(true);
    comparison().configure({ enabled: true });
    expect(comparison().enabled).toBe(false);
    expect(byId("comparison-pane").hidden).toBe(true);
    expect(comparison().state().reference_sound).toBeNull();
  });

  it("shows the chosen other sound under the edited one, with its controls", async () => {
    editor.documents.length = 0;
    const [a, b] = open(["first", take(1)], ["second", take(1)]);
    addDocument(take(2), { name: "" });
    for (const control of compareControls()) expect(control.disabled).toBe(false);

    await runAction("compare-waveforms");
    const view = comparison();
    expect(view.enabled).toBe(true);
    // The reference was chosen when "first" was the only other document, and stays while open.
    expect(view.reference).toBe(a);
    expect(byId("waveforms").classList.contains("comparing")).toBe(true);
    expect(byId("primary-heading").hidden).toBe(false);
    expect(byId("comparison-pane").hidden).toBe(false);
    for (const control of compareControls()) {
      expect(control.getAttribute("aria-pressed")).toBe("true");
    }
    expect(byId("primary-name").textContent).toBe("Untitled");
    expect(options()).toEqual([
      ["first", "0"],
      ["second", "1"],
    ]);
    expect(byId<HTMLSelectElement>("compare-sound").value).toBe("0");
    expect(view.other.sound).toBe(a.sound);
    expect(view.other.interactive).toBe(false);
    expect(stops).toBeGreaterThan(0);

    const list = byId<HTMLSelectElement>("compare-sound");
    list.value = "1";
    list.dispatchEvent(new Event("change"));
    expect(view.reference).toBe(b);
    expect(view.other.sound).toBe(b.sound);

    byId<HTMLButtonElement>("primary-heading").querySelector("button")!.click();
    await Promise.resolve();
    expect(view.enabled).toBe(false);
    expect(byId("waveforms").classList.contains("comparing")).toBe(false);
    expect(byId("comparison-pane").hidden).toBe(true);
    expect(view.other.sound).toBeNull();
    expect(compareControls()[0].getAttribute("aria-pressed")).toBe("false");
  });
});

describe("one timeline", () => {
  it("keeps a 48000 Hz reference in step with a 44100 Hz edited sound", () => {
    const [reference] = open(["ref", take(2, 48000)]);
    open(["edited", take(2, 44100)]);
    comparison().configure({ enabled: true, index: editor.documents.indexOf(reference) });
    const main = mainView();
    const other = comparison().other;
    expect(other.spp).toBeCloseTo((main.spp * 48000) / 44100, 9);

    main.zoomBy(4, 300);
    expect(other.fitted).toBe(false);
    expect(other.spp).toBeCloseTo((main.spp * 48000) / 44100, 9);
    main.scrollTo(30000);
    expect(other.viewStart).toBeCloseTo((30000 * 48000) / 44100, 6);

    // Scrolling the comparison pane moves the main view too.
    other.scrollTo(24000);
    expect(main.viewStart).toBeCloseTo((24000 * 44100) / 48000, 6);
    other.zoomBy(2, 100);
    expect(main.spp).toBeCloseTo((other.spp * 44100) / 48000, 9);

    comparison().playhead(44100);
    expect(other.playhead).toBeCloseTo(48000, 9);
    comparison().playhead(null);
    expect(other.playhead).toBeNull();

    const state = comparison().state();
    expect(state.start).toBeCloseTo(main.viewStart / 44100, 12);
    expect(state.seconds_per_pixel).toBeCloseTo(main.spp / 44100, 12);
  });

  it("keeps the main view where it is when the reference changes, and follows nothing when off", () => {
    const [fast, slow] = open(["fast", take(2, 48000)], ["slow", take(2, 22050)]);
    open(["edited", take(2, 44100)]);
    comparison().configure({ enabled: true, index: editor.documents.indexOf(fast) });
    const main = mainView();
    const other = comparison().other;
    main.zoomBy(8, 0);
    main.scrollTo(20000);
    const place = { spp: main.spp, viewStart: main.viewStart };

    comparison().configure({ enabled: true, index: editor.documents.indexOf(slow) });
    expect(main.spp).toBeCloseTo(place.spp, 9);
    expect(main.viewStart).toBeCloseTo(place.viewStart, 6);
    expect(other.spp).toBeCloseTo((place.spp * 22050) / 44100, 9);
    expect(other.viewStart).toBeCloseTo((place.viewStart * 22050) / 44100, 6);

    comparison().configure({ enabled: false });
    const before = main.viewStart;
    comparison().sync(other, main);
    expect(main.viewStart).toBe(before);
  });

  it("spans the longer reference in both views; the edited lanes end with the edited sound", () => {
    const [reference] = open(["long", take(2)]);
    open(["short", take(1)]);
    comparison().configure({ enabled: true, index: editor.documents.indexOf(reference) });
    const main = mainView();
    const other = comparison().other;
    expect(main.timelineDuration).toBe(2);
    expect(other.timelineDuration).toBe(2);
    expect(main.timelineLength).toBe(88200);
    expect(main.fitted).toBe(true);
    expect(main.xOf(main.sound!.length)).toBeCloseTo(500, 9);
    expect(other.xOf(other.sound!.length)).toBeCloseTo(1000, 9);

    comparison().configure({ enabled: false });
    expect(main.timelineDuration).toBe(1);
    expect(main.xOf(main.sound!.length)).toBeCloseTo(1000, 9);
  });
});

describe("the reference follows the documents", () => {
  it("trades places when the reference's tab is opened with Edit this sound", () => {
    const [a, b] = open(["a", take(1)], ["b", take(1)]);
    comparison().configure({ enabled: true, index: editor.documents.indexOf(a) });
    click("edit-comparison");
    expect(editor.current).toBe(a);
    expect(comparison().reference).toBe(b);
    expect(comparison().other.sound).toBe(b.sound);
    expect(byId("primary-name").textContent).toBe("a");
  });

  it.each([
    ["the last other sound with frames", 1, 1],
    ["the last other document when none has frames", 0, 2],
  ])("makes %s the reference when the reference closes", async (_, seconds, expected) => {
    // Tabs: the empty start document, x, an empty one, the reference, the edited sound.
    open(["x", take(seconds)], ["empty", Sound.empty(44100, 1)]);
    const [gone, edited] = open(["gone", take(1)], ["edited", take(1)]);
    comparison().configure({ enabled: true, index: editor.documents.indexOf(gone) });
    await closeDocument(gone);
    expect(editor.current).toBe(edited);
    expect(comparison().reference).toBe(editor.documents[expected]);
    expect(comparison().enabled).toBe(true);
    expect(comparison().other.sound).toBe(editor.documents[expected].sound);
  });

  it("switches off when the last other document closes", async () => {
    const [other] = open(["other", take(1)]);
    editor.documents.splice(0, 1);
    activateDocument(other);
    const edited = open(["edited", take(1)])[0];
    comparison().configure({ enabled: true });
    expect(comparison().reference).toBe(other);
    await closeDocument(other);
    expect(editor.current).toBe(edited);
    expect(comparison().enabled).toBe(false);
    expect(compareControls()[0].disabled).toBe(true);
  });
});

describe("playback boxes", () => {
  it("stop playback, and with both unchecked nothing plays", () => {
    const [reference] = open(["ref", take(1)]);
    const edited = open(["edited", take(0.5, 22050, 2)])[0];
    comparison().configure({ enabled: true, index: editor.documents.indexOf(reference) });
    const refIndex = editor.documents.indexOf(reference);
    const editedIndex = editor.documents.indexOf(edited);
    expect(comparison().state().playback_sounds).toEqual([editedIndex, refIndex]);
    let sound = comparison().playbackSound();
    expect(sound.sampleRate).toBe(22050);
    expect(sound.channelCount).toBe(2);
    expect(sound.length).toBe(22050);

    stops = 0;
    click("play-primary", false);
    expect(stops).toBe(1);
    expect(comparison().isIncluded(edited)).toBe(false);
    expect(comparison().state().playback_sounds).toEqual([refIndex]);
    click("play-comparison", false);
    expect(stops).toBe(2);
    expect(byId<HTMLInputElement>("play-primary").checked).toBe(false);
    expect(byId<HTMLInputElement>("play-comparison").checked).toBe(false);
    expect(comparison().state().playback_sounds).toEqual([]);
    sound = comparison().playbackSound();
    expect(sound.length).toBe(0);

    // Off, the edited document plays alone whatever its box says.
    comparison().configure({ enabled: false });
    expect(comparison().state().playback_sounds).toEqual([editedIndex]);
    expect(comparison().playbackSound().length).toBe(11025);
    // The choice stays with the document.
    comparison().configure({ enabled: true });
    expect(byId<HTMLInputElement>("play-comparison").checked).toBe(false);
  });
});

describe("while recording", () => {
  it("hides the comparison and keeps it asked for", () => {
    const [reference] = open(["ref", take(1, 48000)]);
    open(["edited", take(1)]);
    comparison().configure({ enabled: true, index: editor.documents.indexOf(reference) });
    editor.recorder = { duration: 0 };
    comparison().refresh();
    expect(comparison().enabled).toBe(true);
    expect(comparison().state().visible).toBe(false);
    expect(byId("comparison-pane").hidden).toBe(true);
    expect(byId("waveforms").classList.contains("comparing")).toBe(false);
    for (const control of compareControls()) expect(control.disabled).toBe(true);
    expect(comparison().other.sound).toBeNull();
    expect(mainView().timelineDuration).toBe(1);

    editor.recorder = null;
    comparison().refresh();
    expect(byId("comparison-pane").hidden).toBe(false);
    expect(comparison().other.sound).toBe(reference.sound);
  });
});
