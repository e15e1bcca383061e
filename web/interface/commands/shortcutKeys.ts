/** The keyboard shortcuts held with Ctrl (or Cmd), and the Mac form of their labels. */

/** Ctrl or Cmd with a key (letters in lower case). */
const plainShortcuts: Readonly<Record<string, string>> = Object.freeze({
  w: "close",
  s: "save",
  o: "open",
  n: "new",
  z: "undo",
  y: "redo",
  x: "cut",
  c: "copy",
  v: "paste",
  a: "select-all",
  t: "trim",
  l: "silence-selection",
  "1": "zoom-in",
  "3": "zoom-out",
  f: "zoom-fit",
  e: "zoom-selection",
});

/** Ctrl or Cmd and Shift with a key; with Shift held only these count. */
const shiftShortcuts: Readonly<Record<string, string>> = Object.freeze({
  s: "save-as",
  z: "redo",
  i: "import",
});

/** Actions that a focused text field keeps for itself (its own undo, clipboard and selection). */
export const fieldActions: ReadonlySet<string> = new Set([
  "cut",
  "copy",
  "paste",
  "select-all",
  "undo",
  "redo",
]);

/** The action of Ctrl or Cmd with `key` (the event's key text), or null. */
export function shortcutAction(key: string, shift: boolean): string | null {
  if (key === "+" || key === "=") return "zoom-in";
  if (key === "-") return "zoom-out";
  const table = shift ? shiftShortcuts : plainShortcuts;
  const name = key.toLowerCase();
  return Object.hasOwn(table, name) ? table[name] : null;
}

/** The label of a shortcut as the platform writes it: ⇧⌘ and ⌘ on a Mac. */
export function macShortcutLabel(
  text: string,
  platform: string = typeof navigator === "undefined" ? "" : navigator.platform,
): string {
  if (!platform.startsWith("Mac")) return text;
  return text.replaceAll("Ctrl+Shift+", "⇧⌘").replaceAll("Ctrl+", "⌘");
}
