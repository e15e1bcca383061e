/** Mnemonic letters: underlined in labels, reached with Alt and the letter. */
import { anyDialogOpen } from "../editor/dom";

/** The letter a key event stands for, in lower case, or the empty text. */
export function keyLetter(event: KeyboardEvent): string {
  // With Alt held some platforms change the key's text; the physical key still names the letter.
  if (/^Key[A-Z]$/.test(event.code)) return event.code.slice(3).toLowerCase();
  return event.key.length === 1 ? event.key.toLowerCase() : "";
}

/** The mnemonic letter of a menu button or item, in lower case: its `data-mnemonic`, else its underlined letter. */
export function mnemonicOf(element: Element | null | undefined): string {
  if (!(element instanceof HTMLElement)) return "";
  const letter = element.dataset.mnemonic ?? element.querySelector("u")?.textContent ?? "";
  return letter.trim().toLowerCase().slice(0, 1);
}

/** The control a label names, or the element itself. */
function controlOf(element: HTMLElement): HTMLElement {
  if (element instanceof HTMLLabelElement && element.control) return element.control;
  return element;
}

/**
 * Records `letter` as the element's mnemonic, announces Alt and the letter on its control, and
 * underlines the first occurrence of the letter (either case) in its text.
 */
export function applyMnemonic(element: HTMLElement, letter = element.dataset.mnemonic ?? ""): void {
  if (!letter) return;
  element.dataset.mnemonic = letter;
  controlOf(element).setAttribute("aria-keyshortcuts", `Alt+${letter.toUpperCase()}`);
  if (element.querySelector("u")) return;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const wanted = letter.toLowerCase();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? "";
    const at = text.toLowerCase().indexOf(wanted);
    if (at < 0) continue;
    const mark = document.createElement("u");
    mark.textContent = text.slice(at, at + 1);
    const pieces: (Node | string)[] = [text.slice(0, at), mark, text.slice(at + 1)].filter(
      (piece) => piece !== "",
    );
    if (element instanceof HTMLLabelElement && node.parentNode === element) {
      const caption = document.createElement("span");
      caption.className = "dialog-caption";
      caption.append(...pieces);
      node.parentNode.replaceChild(caption, node);
    } else {
      const parent = node.parentNode!;
      for (const piece of pieces) {
        parent.insertBefore(
          typeof piece === "string" ? document.createTextNode(piece) : piece,
          node,
        );
      }
      parent.removeChild(node);
    }
    return;
  }
}

function isDisplayed(element: HTMLElement): boolean {
  return element.getClientRects().length > 0;
}

function isEnabled(control: HTMLElement): boolean {
  return !(control as HTMLButtonElement).disabled;
}

/** The open modal dialog on top: the last open one in document order. */
function topDialog(): HTMLDialogElement | null {
  const open = [...document.querySelectorAll<HTMLDialogElement>("dialog[open]")];
  return open.at(-1) ?? null;
}

/** Underlines the letters of the dialogs' controls and lets Alt and a letter reach them. */
export function setupDialogMnemonics(): void {
  for (const element of document.querySelectorAll<HTMLElement>("dialog [data-mnemonic]")) {
    applyMnemonic(element);
  }
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.defaultPrevented || event.isComposing) return;
      if (!event.altKey || event.ctrlKey || event.metaKey || !anyDialogOpen()) return;
      const letter = keyLetter(event);
      const dialog = topDialog();
      if (!letter || !dialog) return;
      const match = [...dialog.querySelectorAll<HTMLElement>("[data-mnemonic]")].find(
        (element) =>
          mnemonicOf(element) === letter && isDisplayed(element) && isEnabled(controlOf(element)),
      );
      if (!match) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const control = controlOf(match);
      control.focus();
      if (
        control instanceof HTMLButtonElement ||
        (control instanceof HTMLInputElement &&
          (control.type === "checkbox" || control.type === "radio"))
      ) {
        control.click();
      } else if (
        control instanceof HTMLInputElement &&
        (control.type === "number" || control.type === "text")
      ) {
        control.select();
      }
    },
    { capture: true },
  );
}
