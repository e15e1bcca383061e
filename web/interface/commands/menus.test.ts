// @vitest-environment happy-dom
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { closeMenus, setupMenus } from "./menus";
import { applyMnemonic } from "./mnemonics";

// Three menus as the page marks them up: File (with Recent), Edit, Help.
const markup = `
<header id="menubar">
  <div class="menu" id="file">
    <button class="menu-btn" data-mnemonic="f"><u>F</u>ile</button>
    <div class="dropdown">
      <button data-mnemonic="n" id="new"><u>N</u>ew</button>
      <button data-mnemonic="o" id="open" disabled><u>O</u>pen</button>
      <div class="recent-submenu">
        <button id="recent-trigger" data-mnemonic="r"><u>R</u>ecent</button>
        <div id="recent-list"><button id="entry">a.wav</button><button id="entry2">b.wav</button></div>
      </div>
      <button data-mnemonic="s" id="save"><u>S</u>ave<kbd>Ctrl+Shift+S</kbd></button>
      <button data-mnemonic="x" id="exit" hidden disabled>E<u>x</u>it</button>
    </div>
  </div>
  <div class="menu" id="edit">
    <button class="menu-btn" data-mnemonic="e"><u>E</u>dit</button>
    <div class="dropdown">
      <button data-mnemonic="u" id="undo" disabled><u>U</u>ndo</button>
      <button data-mnemonic="t" id="cut">Cu<u>t</u></button>
      <button data-mnemonic="p" id="paste"><u>P</u>aste</button>
    </div>
  </div>
  <div class="menu" id="help">
    <button class="menu-btn" data-mnemonic="h"><u>H</u>elp</button>
    <div class="dropdown">
      <button data-mnemonic="a" id="about"><u>A</u>bout</button>
    </div>
  </div>
</header>
<canvas id="wave" tabindex="0"></canvas>
<input id="field" />
<dialog id="dlg"><label id="lbl" data-mnemonic="f">Frequency <input id="freq" type="number" /></label></dialog>`;

const updateActionStates = vi.fn();
let rebuilt = 0;
const told: boolean[] = [];

beforeAll(() => {
  document.body.innerHTML = markup;
  setupMenus({
    updateActionStates,
    renderRecentList: () => void rebuilt++,
    onMenusChanged: (open) => told.push(open),
  });
});

afterAll(() => {
  document.body.innerHTML = "";
});

beforeEach(() => {
  closeMenus();
  updateActionStates.mockClear();
  (document.activeElement as HTMLElement | null)?.blur?.();
});

function press(
  key: string,
  init: KeyboardEventInit = {},
  target: EventTarget = document.activeElement ?? document.body,
) {
  const code = /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : key;
  const event = new KeyboardEvent("keydown", {
    key,
    code,
    bubbles: true,
    cancelable: true,
    ...init,
  });
  target.dispatchEvent(event);
  return event;
}

const el = (id: string) => document.getElementById(id)!;
const openMenuId = () => document.querySelector(".menu.open")?.id ?? null;
const focusedId = () => (document.activeElement as HTMLElement | null)?.id ?? null;

describe("menu keyboard", () => {
  it("Alt+F opens File with its first enabled item focused and refreshes the states", () => {
    const event = press("f", { altKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(openMenuId()).toBe("file");
    expect(focusedId()).toBe("new");
    expect(updateActionStates).toHaveBeenCalled();
    expect(el("file").querySelector(".menu-btn")!.getAttribute("aria-keyshortcuts")).toBe("Alt+F");
  });

  it("moves among enabled items cyclically, the Recent trigger included", () => {
    press("f", { altKey: true });
    press("ArrowDown");
    expect(focusedId()).toBe("recent-trigger");
    el("save").focus();
    press("ArrowDown");
    expect(focusedId()).toBe("new");
    press("ArrowUp");
    expect(focusedId()).toBe("save");
    press("Home");
    expect(focusedId()).toBe("new");
    press("End");
    expect(focusedId()).toBe("save");
  });

  it("Left from File opens Help, Right from Help opens File", () => {
    press("f", { altKey: true });
    press("ArrowLeft");
    expect(openMenuId()).toBe("help");
    expect(focusedId()).toBe("about");
    press("ArrowRight");
    expect(openMenuId()).toBe("file");
  });

  it("with a menu opened by the mouse and nothing focused, Up focuses the last enabled item", () => {
    (el("edit").querySelector(".menu-btn") as HTMLElement).click();
    expect(openMenuId()).toBe("edit");
    document.body.focus();
    press("ArrowUp", {}, document.body);
    expect(focusedId()).toBe("paste");
  });

  it("an item's letter clicks it; a disabled item's letter does nothing", () => {
    const clicked = vi.fn();
    el("cut").addEventListener("click", clicked);
    press("e", { altKey: true });
    press("u");
    expect(focusedId()).toBe("cut");
    press("t");
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it("Escape closes and focuses the menu button; Tab goes to the waveform", () => {
    press("e", { altKey: true });
    press("Escape");
    expect(openMenuId()).toBeNull();
    expect(document.activeElement).toBe(el("edit").querySelector(".menu-btn"));
    press("e", { altKey: true });
    press("Tab");
    expect(openMenuId()).toBeNull();
    expect(focusedId()).toBe("wave");
  });

  it("leaves keys alone with Ctrl held, without an open menu, or while a dialog is open", () => {
    expect(press("f", { altKey: true, ctrlKey: true }).defaultPrevented).toBe(false);
    expect(press("ArrowDown", {}, document.body).defaultPrevented).toBe(false);
    (el("dlg") as HTMLDialogElement).setAttribute("open", "");
    expect(press("f", { altKey: true }).defaultPrevented).toBe(false);
    el("dlg").removeAttribute("open");
    expect(openMenuId()).toBeNull();
  });

  it("Down on the closed File button opens it at the first item", () => {
    const button = el("file").querySelector<HTMLElement>(".menu-btn")!;
    button.focus();
    press("ArrowDown", {}, button);
    expect(openMenuId()).toBe("file");
    expect(focusedId()).toBe("new");
  });
});

describe("Recent submenu", () => {
  const container = () => el("recent-trigger").closest(".recent-submenu")!;

  it("opens from its letter, moves among entries and closes back to its trigger", async () => {
    const before = rebuilt;
    press("f", { altKey: true });
    press("r");
    expect(container().classList.contains("open")).toBe(true);
    expect(el("recent-trigger").getAttribute("aria-expanded")).toBe("true");
    expect(rebuilt).toBeGreaterThan(before);
    press("ArrowRight", {}, el("recent-trigger"));
    await vi.waitFor(() => expect(focusedId()).toBe("entry"));
    press("ArrowDown");
    expect(focusedId()).toBe("entry2");
    press("ArrowDown");
    expect(focusedId()).toBe("entry");
    press("End");
    expect(focusedId()).toBe("entry2");
    press("Escape");
    expect(container().classList.contains("open")).toBe(false);
    expect(focusedId()).toBe("recent-trigger");
    expect(openMenuId()).toBe("file");
    press("Escape");
    expect(openMenuId()).toBeNull();
  });

  it("closes with the menus when the focus leaves the File menu", () => {
    press("f", { altKey: true });
    el("field").focus();
    expect(openMenuId()).toBeNull();
  });
});

describe("mouse", () => {
  it("a menu button opens its menu, a second click closes it, and a window click closes all", () => {
    const button = el("help").querySelector<HTMLElement>(".menu-btn")!;
    const before = rebuilt;
    button.click();
    expect(openMenuId()).toBe("help");
    expect(rebuilt).toBe(before + 1);
    button.click();
    expect(openMenuId()).toBeNull();
    button.click();
    document.body.click();
    expect(openMenuId()).toBeNull();
  });
});

describe("the word on open menus", () => {
  it("tells once per change whether a menu is open, however it closed", async () => {
    await Promise.resolve();
    told.length = 0;
    el("file").querySelector<HTMLElement>(".menu-btn")!.click();
    await Promise.resolve();
    // Right closes File and opens Edit: one word.
    press("ArrowRight");
    await Promise.resolve();
    press("Escape");
    await Promise.resolve();
    // A click with every menu closed changes nothing.
    document.body.click();
    await Promise.resolve();
    expect(told).toEqual([true, true, false]);
  });
});

describe("pointer and keyboard share one highlighted item", () => {
  let x = 0;
  /** A pointer move over an element; `still` repeats the last position (a move that is not one). */
  function pointerMove(target: Element, still = false): void {
    if (!still) x += 5;
    target.dispatchEvent(
      new PointerEvent("pointermove", { bubbles: true, screenX: x, screenY: 40 }),
    );
  }

  it("the item under a moving pointer takes the focus; Down then goes on from it", () => {
    press("e", { altKey: true });
    pointerMove(el("paste"));
    expect(focusedId()).toBe("paste");
    press("ArrowDown");
    expect(focusedId()).toBe("cut");
    pointerMove(el("paste"));
    expect(focusedId()).toBe("paste");
  });

  it("leaving an item leaves no item focused, so Enter has nothing to run and Down starts over", () => {
    press("e", { altKey: true });
    pointerMove(el("paste"));
    const dropdown = el("edit").querySelector(".dropdown")!;
    el("paste").dispatchEvent(
      new PointerEvent("pointerout", { bubbles: true, relatedTarget: dropdown }),
    );
    expect(document.activeElement).toBe(dropdown);
    press("ArrowDown");
    expect(focusedId()).toBe("cut");
  });

  it("a pointer that rests, or a closed menu, takes nothing from the keyboard", () => {
    pointerMove(el("paste"));
    press("e", { altKey: true });
    pointerMove(el("paste"), true);
    expect(focusedId()).toBe("cut");
    closeMenus();
    pointerMove(el("about"));
    expect(focusedId()).not.toBe("about");
  });
});

describe("mnemonics", () => {
  it("underlines the first occurrence in a label and announces Alt and the letter on its control", () => {
    applyMnemonic(el("lbl"));
    const caption = el("lbl").querySelector(".dialog-caption")!;
    expect(caption.innerHTML).toBe("<u>F</u>requency ");
    expect(el("freq").getAttribute("aria-keyshortcuts")).toBe("Alt+F");
  });
});
