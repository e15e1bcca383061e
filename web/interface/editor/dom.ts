/** Small helpers for the page's own markup. */

/** The element with this id; the page's markup always has it. */
export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`The page is missing #${id}.`);
  return element as T;
}

/** Whether any dialog of the page is open. */
export function anyDialogOpen(): boolean {
  return document.querySelector("dialog[open]") !== null;
}
