/** The tab strip: one tab per open document, rebuilt whole on every change. */
import { byId } from "./dom";
import { editor, isRecording, type SoundDocument } from "./editorState";
import { displayName } from "./names";
import { closeSoundGlyph, closeSoundLabel, dirtyMark, fill } from "./texts";

/** What the tabs do when used; the document module installs these at start-up. */
export const tabHandlers: {
  activate: (doc: SoundDocument) => void;
  close: (doc: SoundDocument) => void;
} = {
  activate: () => {},
  close: () => {},
};

/** The tab tooltip: the native path of the file, else the name, else "Untitled". */
export function tabTooltip(doc: SoundDocument): string {
  const handle = doc.handle;
  if (handle && "nativePath" in handle) return handle.nativePath;
  return displayName(doc);
}

export function renderTabs(): void {
  const strip = byId("sound-tabs");
  const focused = document.activeElement?.closest<HTMLElement>("[data-document]");
  const focusIndex = focused && strip.contains(focused) ? Number(focused.dataset.document) : -1;
  const focusOnClose =
    focusIndex >= 0 && document.activeElement?.classList.contains("close-sound") === true;
  const recording = isRecording();
  const documents = editor.documents;
  const tabs = documents.map((doc, index) => {
    const current = doc === editor.current;
    const container = document.createElement("div");
    container.className = "sound-tab";
    container.dataset.document = String(index);

    const tab = document.createElement("button");
    tab.type = "button";
    tab.className = "sound-tab-title";
    tab.setAttribute("role", "tab");
    tab.setAttribute("aria-selected", String(current));
    tab.tabIndex = current ? 0 : -1;
    tab.disabled = recording;
    tab.textContent = displayName(doc) + (doc.history.dirty ? dirtyMark : "");
    tab.title = tabTooltip(doc);
    tab.addEventListener("click", () => tabHandlers.activate(doc));
    tab.addEventListener("keydown", (event) => {
      const count = editor.documents.length;
      const at = editor.documents.indexOf(doc);
      let next = -1;
      if (event.key === "ArrowLeft") next = (at - 1 + count) % count;
      else if (event.key === "ArrowRight") next = (at + 1) % count;
      else if (event.key === "Home") next = 0;
      else if (event.key === "End") next = count - 1;
      if (next < 0) return;
      event.preventDefault();
      tabHandlers.activate(editor.documents[next]);
      strip.querySelector<HTMLElement>(`[data-document="${next}"] [role="tab"]`)?.focus();
    });

    const close = document.createElement("button");
    close.type = "button";
    close.className = "close-sound";
    close.textContent = closeSoundGlyph;
    close.setAttribute("aria-label", fill(closeSoundLabel, displayName(doc)));
    close.disabled = recording;
    close.addEventListener("click", () => tabHandlers.close(doc));

    container.append(tab, close);
    return container;
  });
  strip.replaceChildren(...tabs);
  if (focusIndex >= 0 && focusIndex < documents.length) {
    const target = strip.querySelector<HTMLElement>(
      `[data-document="${focusIndex}"] ${focusOnClose ? ".close-sound" : '[role="tab"]'}`,
    );
    target?.focus();
  }
  editor.comparison?.refresh();
}

/** Scrolls the selected tab into view, its close button included. */
export function revealCurrentTab(): void {
  const tab = byId("sound-tabs").querySelector<HTMLElement>('[aria-selected="true"]');
  tab?.closest(".sound-tab")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
}

/** Keeps the selected tab in view when the strip changes width, as when the window is resized. */
export function keepCurrentTabInView(): void {
  if (typeof ResizeObserver === "undefined") return;
  new ResizeObserver(() => revealCurrentTab()).observe(byId("sound-tabs"));
}

/** Pixels per line when a wheel reports its turns in lines rather than pixels. */
const wheelLinePixels = 40;

/**
 * A vertical wheel over a strip of many tabs scrolls it sideways: a mouse has no other wheel.
 * Sideways wheels and trackpad swipes, Shift+wheel and Ctrl+wheel keep their own scrolling, and a
 * turn the strip cannot follow (no overflow, or already at that end) goes on as it would.
 */
export function scrollTabsWithWheel(): void {
  const strip = byId("sound-tabs");
  strip.addEventListener(
    "wheel",
    (event) => {
      if (event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      const room = strip.scrollWidth - strip.clientWidth;
      if (room <= 0) return;
      const step =
        event.deltaMode === WheelEvent.DOM_DELTA_LINE
          ? wheelLinePixels
          : event.deltaMode === WheelEvent.DOM_DELTA_PAGE
            ? strip.clientWidth
            : 1;
      const next = Math.min(room, Math.max(0, strip.scrollLeft + event.deltaY * step));
      if (Math.abs(next - strip.scrollLeft) < 0.5) return;
      event.preventDefault();
      strip.scrollLeft = next;
    },
    { passive: false },
  );
}
