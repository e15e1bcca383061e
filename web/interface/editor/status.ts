/** The page's one status line. */
import { byId } from "./dom";
import { fill } from "./texts";

/** How long a message stays before it fades, in ms. */
export const statusFadeDelay = 2500;

let fadeTimer: ReturnType<typeof setTimeout> | undefined;
/** Counts the messages shown, so that a working message is taken away only while it is the latest. */
let shown = 0;

/** Shows a message in the status line; it fades out 2.5 s after the latest message. */
export function showStatus(text: string): void {
  const element = put(text);
  fadeTimer = setTimeout(() => element.classList.add("fade"), statusFadeDelay);
}

/**
 * Shows a message that stays until the next one, for what the user must not miss while looking
 * elsewhere (the files of a batch that could not be opened). A message too long for the line is
 * shown whole in its tooltip.
 */
export function showLastingStatus(text: string): void {
  put(text).title = text;
}

/** Puts a message up at once, in place of any before it; `transition` is its fade-in. */
function put(text: string, transition = ""): HTMLElement {
  const element = byId("status-msg");
  shown++;
  element.textContent = text;
  element.removeAttribute("title");
  element.style.transition = transition;
  element.classList.remove("fade");
  clearTimeout(fadeTimer);
  return element;
}

/**
 * Says what the page is about to do while it will not answer: the message is at full strength in
 * the very next frame (no fade-in, which a blocked page might never finish) and stays until
 * `endWorkingStatus` with the number this answers, or a newer message, takes it away.
 */
export function showWorkingStatus(text: string): number {
  put(text, "none");
  return shown;
}

/** Takes a working message off the status line once its work is done, unless a newer one replaced it. */
export function endWorkingStatus(message: number): void {
  if (message !== shown) return;
  const element = byId("status-msg");
  element.textContent = "";
  element.classList.add("fade");
  element.style.transition = "";
}

/** The message text of a thrown value. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Progress of a long job in the status line: `report` shows `text` with `name` and the whole
 * percentage of a fraction (0 to 1) whenever that percentage changes; `shown` tells whether it
 * has shown any yet.
 */
export function percentStatus(
  text: string,
  name: string,
): { report(fraction: number): void; readonly shown: boolean } {
  let percent = -1;
  return {
    report: (fraction) => {
      const next = Math.min(100, Math.floor(fraction * 100));
      if (next === percent) return;
      percent = next;
      showStatus(fill(text, name, String(next)));
    },
    get shown() {
      return percent >= 0;
    },
  };
}
