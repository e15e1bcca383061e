/** Modal dialogs: opening, waiting for them to close, and reading their fields. */
import { byId } from "./dom";

/** Opens a dialog modally and resolves with its return value once it closes. */
export function openModal(dialog: HTMLDialogElement): Promise<string> {
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue), { once: true });
    dialog.showModal();
  });
}

/**
 * Runs a form dialog: true when its OK button (or Enter in one of its inputs) closed it, false
 * for any other close. `prepare` runs before the dialog opens.
 */
export function runDialog(dialogId: string, okId: string, prepare?: () => void): Promise<boolean> {
  const dialog = byId<HTMLDialogElement>(dialogId);
  const ok = byId<HTMLButtonElement>(okId);
  prepare?.();
  let confirmed = false;
  const confirm = () => {
    confirmed = true;
    dialog.close();
  };
  ok.onclick = (event) => {
    event.preventDefault();
    confirm();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" && event.target instanceof HTMLInputElement) {
      event.preventDefault();
      confirm();
    }
  };
  dialog.addEventListener("keydown", onKey);
  const closed = new Promise<boolean>((resolve) => {
    dialog.addEventListener(
      "close",
      () => {
        dialog.removeEventListener("keydown", onKey);
        resolve(confirmed);
      },
      { once: true },
    );
  });
  dialog.showModal();
  // Selecting an input's text also focuses it in Chromium and WebKit, so the text is selected
  // first and the first control (in the tone dialog a select, ahead of the input) focused last.
  const firstInput = dialog.querySelector("input");
  try {
    firstInput?.select();
  } catch {
    // Some input kinds have no text to select.
  }
  dialog.querySelector<HTMLInputElement | HTMLSelectElement>("input, select")?.focus();
  return closed;
}

/**
 * A number field's value: empty counts as 0, a finite number is clamped to [minimum, maximum],
 * anything else gives the fallback.
 */
export function readNumberField(
  id: string,
  minimum: number,
  maximum: number,
  fallback: number,
): number {
  const raw = byId<HTMLInputElement>(id).value;
  const value = raw.trim() === "" ? 0 : Number(raw);
  if (!Number.isFinite(value)) return fallback;
  return Math.min(maximum, Math.max(minimum, value));
}

/** Every button carrying data-close closes its dialog. */
export function wireDialogCloseButtons(root: ParentNode = document): void {
  for (const button of root.querySelectorAll<HTMLElement>("dialog [data-close]")) {
    button.addEventListener("click", () => button.closest("dialog")?.close());
  }
}
