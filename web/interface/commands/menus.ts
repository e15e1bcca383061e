/** The menu bar: opening and closing menus with the mouse and the keyboard, and shortcut labels. */
import { anyDialogOpen } from "../editor/dom";
import { focusInMenu, settleFocusSoon } from "../editor/focusReturn";
import { keyLetter, mnemonicOf } from "./mnemonics";
import { setupRecentSubmenu, type RecentSubmenu } from "./recentSubmenu";
import { macShortcutLabel } from "./shortcutKeys";

export interface MenuSetup {
  /** Recomputes the enable states; runs whenever a menu opens. */
  updateActionStates(): void;
  /** Rebuilds the Recent list; null while recent files are not available. */
  renderRecentList: (() => Promise<void> | void) | null;
  /** Told whether a menu is open once the menus have opened or closed, however they did. */
  onMenusChanged?(open: boolean): void;
}

let setup: MenuSetup = { updateActionStates: () => {}, renderRecentList: null };
let changeQueued = false;

/** Tells `onMenusChanged` where the menus ended, once for a change of several steps. */
function menusChanged(): void {
  if (changeQueued || !setup.onMenusChanged) return;
  changeQueued = true;
  queueMicrotask(() => {
    changeQueued = false;
    setup.onMenusChanged?.(openedMenu() !== null);
  });
}
let recent: RecentSubmenu | null = null;

function allMenus(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>("#menubar .menu")];
}

function buttonOf(menu: HTMLElement): HTMLButtonElement | null {
  return menu.querySelector<HTMLButtonElement>(".menu-btn");
}

function openedMenu(): HTMLElement | null {
  return allMenus().find((menu) => menu.classList.contains("open")) ?? null;
}

/** The menu's enabled items, the Recent trigger among them but not the Recent entries. */
export function menuItems(menu: HTMLElement): HTMLButtonElement[] {
  const dropdown = menu.querySelector(".dropdown");
  if (!dropdown) return [];
  const recentList = document.getElementById("recent-list");
  return [...dropdown.querySelectorAll<HTMLButtonElement>("button")].filter(
    (button) =>
      !button.disabled &&
      !button.hidden &&
      !button.closest("[hidden]") &&
      !(recentList && recentList.contains(button)),
  );
}

/**
 * Closes the Recent submenu and every open menu. Focus left on a menu's item (one that ran, or
 * opened a dialog) goes back to the page once the item is hidden, unless the caller moves it on.
 */
export function closeMenus(): void {
  recent?.close();
  if (openedMenu()) menusChanged();
  if (focusInMenu()) settleFocusSoon();
  for (const menu of allMenus()) {
    menu.classList.remove("open");
    buttonOf(menu)?.setAttribute("aria-expanded", "false");
  }
}

function openMenu(menu: HTMLElement): void {
  setup.updateActionStates();
  if (setup.renderRecentList) void setup.renderRecentList();
  menu.classList.add("open");
  buttonOf(menu)?.setAttribute("aria-expanded", "true");
  menusChanged();
}

/** Opens a menu from the keyboard with its first enabled item focused. */
function openFromKeyboard(menu: HTMLElement): void {
  closeMenus();
  buttonOf(menu)?.focus();
  openMenu(menu);
  menuItems(menu)[0]?.focus();
}

function take(event: Event): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

/** Keys for the menus; runs before every other key handler. */
function onMenuKey(event: KeyboardEvent): void {
  if (event.defaultPrevented || event.isComposing || event.ctrlKey || event.metaKey) return;
  if (anyDialogOpen()) return;
  const letter = keyLetter(event);
  const menus = allMenus();
  if (event.altKey && letter) {
    const menu = menus.find((m) => mnemonicOf(buttonOf(m)) === letter);
    if (menu) {
      take(event);
      openFromKeyboard(menu);
      return;
    }
  }
  const menu = openedMenu();
  if (!menu) return;
  const target = event.target instanceof Element ? event.target : null;
  const recentList = document.getElementById("recent-list");
  if (target && recentList?.contains(target)) return;
  if (
    target?.id === "recent-trigger" &&
    ["ArrowDown", "ArrowRight", "Enter", " ", "Escape", "ArrowLeft"].includes(event.key)
  ) {
    return;
  }
  const items = menuItems(menu);
  const item = letter ? items.find((candidate) => mnemonicOf(candidate) === letter) : undefined;
  if (item) {
    take(event);
    item.focus();
    item.click();
    return;
  }
  const at = items.indexOf(document.activeElement as HTMLButtonElement);
  const index = menus.indexOf(menu);
  switch (event.key) {
    case "Escape":
      take(event);
      closeMenus();
      buttonOf(menu)?.focus();
      break;
    case "Tab":
      take(event);
      closeMenus();
      document.getElementById("wave")?.focus();
      break;
    case "ArrowLeft":
      take(event);
      openFromKeyboard(menus[(index - 1 + menus.length) % menus.length]);
      break;
    case "ArrowRight":
      take(event);
      openFromKeyboard(menus[(index + 1) % menus.length]);
      break;
    case "ArrowDown":
      take(event);
      items[at < 0 ? 0 : (at + 1) % items.length]?.focus();
      break;
    case "ArrowUp":
      take(event);
      items[at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length]?.focus();
      break;
    case "Home":
      take(event);
      items[0]?.focus();
      break;
    case "End":
      take(event);
      items.at(-1)?.focus();
      break;
  }
}

/** Where the pointer was at its last move, and whether that move really went somewhere. */
let pointerAt = "";
let pointerMoved = false;

function notePointerMove(event: PointerEvent): void {
  const at = `${event.screenX},${event.screenY}`;
  pointerMoved = at !== pointerAt;
  pointerAt = at;
}

/**
 * The item under the pointer takes the focus, and leaving it gives the focus to the dropdown
 * itself, so a menu shows one highlighted item (the focused one) and Enter runs that item,
 * whether the mouse or the keyboard chose it last. Only a pointer that really moves takes over:
 * a menu opened from the keyboard under a resting pointer keeps its keyboard item.
 */
function wirePointerFocus(menu: HTMLElement): void {
  const dropdown = menu.querySelector<HTMLElement>(".dropdown");
  if (!dropdown) return;
  dropdown.tabIndex = -1;
  const itemAt = (target: EventTarget | null) =>
    target instanceof Element ? target.closest<HTMLButtonElement>("button") : null;
  dropdown.addEventListener("pointermove", (event) => {
    const item = itemAt(event.target);
    if (!pointerMoved || !menu.classList.contains("open") || !item || item.disabled) return;
    if (document.activeElement !== item) item.focus({ preventScroll: true });
  });
  dropdown.addEventListener("pointerout", (event) => {
    const item = itemAt(event.target);
    if (!item || document.activeElement !== item || !menu.classList.contains("open")) return;
    if (event.relatedTarget instanceof Node && item.contains(event.relatedTarget)) return;
    dropdown.focus({ preventScroll: true });
  });
}

/** The menu holding the Recent submenu also opens from its button with Down or Up. */
function wireFileMenu(menu: HTMLElement): void {
  const button = buttonOf(menu);
  menu.addEventListener("keydown", (event) => {
    if (event.defaultPrevented) return;
    const isOpen = menu.classList.contains("open");
    if (event.key === "Escape" && isOpen) {
      event.preventDefault();
      closeMenus();
      button?.focus();
    } else if (
      (event.key === "ArrowDown" || event.key === "ArrowUp") &&
      !isOpen &&
      event.target === button
    ) {
      event.preventDefault();
      openMenu(menu);
      const items = menuItems(menu);
      (event.key === "ArrowDown" ? items[0] : items.at(-1))?.focus();
    }
  });
  menu.addEventListener("focusout", (event) => {
    const next = event.relatedTarget;
    if (next instanceof Node && !menu.contains(next)) closeMenus();
  });
}

/** Rewrites Ctrl shortcut labels in the platform's form. */
function applyPlatformLabels(): void {
  for (const kbd of document.querySelectorAll("kbd")) {
    kbd.textContent = macShortcutLabel(kbd.textContent ?? "");
  }
  for (const attribute of ["data-tip", "title", "aria-label"]) {
    for (const element of document.querySelectorAll(`[${attribute}*="Ctrl+"]`)) {
      element.setAttribute(attribute, macShortcutLabel(element.getAttribute(attribute) ?? ""));
    }
  }
}

/** Installs the menu bar's mouse and keyboard handling, the Recent submenu and platform labels. */
export function setupMenus(options: MenuSetup): void {
  setup = options;
  applyPlatformLabels();
  recent = setupRecentSubmenu(options.renderRecentList);
  for (const menu of allMenus()) {
    const button = buttonOf(menu);
    if (!button) continue;
    button.setAttribute("aria-haspopup", "menu");
    button.setAttribute("aria-expanded", "false");
    const letter = mnemonicOf(button);
    if (letter) button.setAttribute("aria-keyshortcuts", `Alt+${letter.toUpperCase()}`);
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      const wasOpen = menu.classList.contains("open");
      closeMenus();
      if (!wasOpen) openMenu(menu);
    });
    menu.addEventListener("pointerenter", () => {
      const open = openedMenu();
      if (open && open !== menu) {
        closeMenus();
        openMenu(menu);
      }
    });
    wirePointerFocus(menu);
    if (menu.querySelector(".recent-submenu")) wireFileMenu(menu);
  }
  window.addEventListener("pointermove", notePointerMove, { capture: true });
  window.addEventListener("click", () => closeMenus());
  window.addEventListener("keydown", onMenuKey, { capture: true });
}
