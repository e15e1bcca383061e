/**
 * Gives the keyboard focus back to the page once a dialog or a menu lets it go.
 *
 * A closing dialog hands the focus back to the element that had it when the dialog opened, but
 * only when that element can still take it: opened from a menu, that element is a menu item,
 * hidden with its menu by then, and a question about a tab may outlive the tab. The focus then
 * rests on the body, and WebKitGTK, asked to move on from there with Tab, passes the keyboard to
 * the window's own widgets (the header bar's button and the web view itself, where nothing shows
 * it) instead of the page's controls. A menu that runs an item leaves the focus on that hidden
 * item in the same way. So the page keeps the last element outside dialogs and menus that had the
 * focus, and when a dialog or a menu has closed and left the focus where it cannot be used, puts
 * it back there, or on the waveform when that element is gone.
 */

/** Where the focus goes when the element that had it before can no longer take it. */
const fallbackId = "wave";

/** Menus of the menu bar: focus inside one is passing through, never a place to come back to. */
const menuSelector = "#menubar .menu";

let lastPlace: HTMLElement | null = null;

/** Whether an element is shown and can hold the keyboard focus now. */
function canHoldFocus(element: Element | null): element is HTMLElement {
  return (
    element instanceof HTMLElement &&
    element !== document.body &&
    element.isConnected &&
    element.getClientRects().length > 0 &&
    !element.matches(":disabled") &&
    element.closest("[inert], dialog:not([open])") === null
  );
}

/** Puts the focus back in the page, unless a dialog holds it or it is somewhere it can be used. */
function settleFocus(): void {
  if (document.querySelector("dialog[open]")) return;
  if (canHoldFocus(document.activeElement)) return;
  const place = canHoldFocus(lastPlace) ? lastPlace : document.getElementById(fallbackId);
  place?.focus({ preventScroll: true });
}

/**
 * Settles the focus once what is closing now has finished: the handlers of a dialog's close event
 * and the steps that follow them (a closed tab's removal) run first.
 */
export function settleFocusSoon(): void {
  // The page's own timer, which ends with the page.
  window.setTimeout(settleFocus, 0);
}

/** Whether the focus is inside a menu of the menu bar. */
export function focusInMenu(): boolean {
  return document.activeElement?.closest(menuSelector) != null;
}

/**
 * Installs the listeners on the window: they note each element outside dialogs and menus that
 * takes the focus, and settle the focus after every dialog of the page closes (the close event
 * does not bubble, so it is caught on its way down).
 */
export function installFocusReturn(): void {
  window.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (target instanceof HTMLElement && target.closest(`dialog, ${menuSelector}`) === null) {
        lastPlace = target;
      }
    },
    { capture: true },
  );
  window.addEventListener(
    "close",
    (event) => {
      if (event.target instanceof HTMLDialogElement) settleFocusSoon();
    },
    { capture: true },
  );
}
