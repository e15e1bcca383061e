/**
 * The Recent submenu's entries and reopening them. The file flows (reading a remembered handle,
 * opening a file in a new tab) and the menus are handed in, so this module needs neither.
 */
import { byId } from "../editor/dom";
import { nativePathOf, recentAge, type RecentFile, type RecentHandle } from "./recentFiles";
import { listRecentFiles } from "./recentStore";
import {
  couldNotReopenText,
  noLongerAvailableText,
  noRecentSoundsText,
  openedKeptCopyText,
} from "./texts";
import { errorText } from "../editor/status";
import { couldNotOpenQueuedText, fill } from "../editor/texts";

export interface RecentMenuContext {
  /** Reads a remembered handle again; answers the file with its bytes and name. */
  readHandle(handle: RecentHandle): Promise<{ file: File }>;
  /** Opens a file in a new tab with this handle; answers the document, or nothing when it opened none. */
  openFile(file: File, handle: RecentHandle): Promise<unknown>;
  showStatus(text: string): void;
  closeMenus(): void;
  /** The list, newest first (default: the IndexedDB store). */
  listRecentFiles?(): Promise<RecentFile[]>;
  now?(): number;
}

export interface RecentMenu {
  /** Rebuilds the entries of `recent-list` from the stored list. */
  renderRecentList(): Promise<void>;
  /** Opens an entry in a new tab: its file if it can be read, else the bytes kept with it. */
  reopenRecent(entry: RecentFile): Promise<void>;
}

export function createRecentMenu(context: RecentMenuContext): RecentMenu {
  const list = context.listRecentFiles ?? (() => listRecentFiles());
  const now = context.now ?? Date.now;

  const reopenRecent = async (entry: RecentFile): Promise<void> => {
    try {
      if (entry.handle) {
        try {
          const { file } = await context.readHandle(entry.handle);
          await context.openFile(file, entry.handle);
          return;
        } catch (error) {
          if (!entry.data) {
            context.showStatus(fill(couldNotReopenText, errorText(error)));
            return;
          }
        }
      } else if (!entry.data) {
        context.showStatus(fill(noLongerAvailableText, entry.name));
        return;
      }
      const copy = new File([entry.data as Uint8Array<ArrayBuffer>], entry.name);
      // Nothing opens while recording; opening then says so itself.
      if (await context.openFile(copy, null)) {
        context.showStatus(fill(openedKeptCopyText, entry.name));
      }
    } catch (error) {
      context.showStatus(fill(couldNotOpenQueuedText, errorText(error)));
    }
  };

  const entryButton = (entry: RecentFile, time: number): HTMLButtonElement => {
    const button = document.createElement("button");
    button.type = "button";
    button.setAttribute("role", "menuitem");
    button.title = nativePathOf(entry.handle) ?? entry.name;
    const name = document.createElement("span");
    name.className = "recent-name";
    name.textContent = entry.name;
    const when = document.createElement("span");
    when.className = "when";
    when.textContent = recentAge(entry.time, time);
    button.append(name, when);
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      context.closeMenus();
      void reopenRecent(entry);
    });
    return button;
  };

  const renderRecentList = async (): Promise<void> => {
    const entries = await list();
    const panel = byId("recent-list");
    if (entries.length === 0) {
      const empty = document.createElement("div");
      empty.className = "empty";
      empty.textContent = noRecentSoundsText;
      panel.replaceChildren(empty);
      return;
    }
    const time = now();
    panel.replaceChildren(...entries.map((entry) => entryButton(entry, time)));
  };

  return { renderRecentList, reopenRecent };
}
