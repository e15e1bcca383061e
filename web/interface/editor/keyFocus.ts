/**
 * Marks the focus that the keyboard moved, so the styles can draw it.
 *
 * `:focus-visible` covers focus moved with Tab, but WebKitGTK leaves it off when a key handler
 * moves the focus by script after the last mouse click: a menu opened with Alt+E, an arrow key
 * among menu items or tabs. So the page keeps its own note of which was used last: an element
 * that takes focus after a key press and before the next pointer press carries `data-key-focus`
 * until it loses the focus. A pointer press takes the mark off the focused element.
 */

export const keyFocusAttribute = "data-key-focus";

/**
 * Installs the listeners on the window. They run in the capture phase and must be installed
 * before every other key handler, some of which stop the event from going further.
 */
export function installKeyFocusMarks(): void {
  let keyboardLast = false;
  const options = { capture: true };
  window.addEventListener("keydown", () => (keyboardLast = true), options);
  window.addEventListener(
    "pointerdown",
    () => {
      keyboardLast = false;
      document.activeElement?.removeAttribute(keyFocusAttribute);
    },
    options,
  );
  window.addEventListener(
    "focusin",
    (event) => {
      if (keyboardLast && event.target instanceof Element) {
        event.target.setAttribute(keyFocusAttribute, "");
      }
    },
    options,
  );
  window.addEventListener(
    "focusout",
    (event) => {
      if (event.target instanceof Element) event.target.removeAttribute(keyFocusAttribute);
    },
    options,
  );
}
