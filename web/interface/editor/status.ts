/** The page's one status line. */
import { byId } from "./dom";

/** How long a message stays before it fades, in ms. */
export const statusFadeDelay = 2500;

let fadeTimer: ReturnType<typeof setTimeout> | undefined;

/** Shows a message in the status line; it fades out 2.5 s after the latest message. */
export function showStatus(text: string): void {
  const element = byId("status-msg");
  element.textContent = text;
  element.classList.remove("fade");
  clearTimeout(fadeTimer);
  fadeTimer = setTimeout(() => element.classList.add("fade"), statusFadeDelay);
}

/** The message text of a thrown value. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
