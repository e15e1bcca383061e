/** The Recent submenu of the File menu: opening, placement, closing and its keys. */

/** How long the pointer may be away before the submenu closes, in ms. */
const leaveDelay = 150;
/** Distance kept from the window's edges, in pixels. */
const edge = 12;

export interface RecentSubmenu {
  /** Opens the submenu (only while its menu is open); settles when the list is rebuilt. */
  open(): Promise<void>;
  close(refocusTrigger?: boolean): void;
  readonly isOpen: boolean;
}

function enabledEntries(list: HTMLElement): HTMLElement[] {
  return [...list.querySelectorAll<HTMLButtonElement>("button")].filter(
    (button) => !button.disabled && !button.hidden,
  );
}

/**
 * Wires the trigger `recent-trigger` and the panel `recent-list`. `rebuild` fills the list;
 * without it the trigger stays disabled, as there is nothing to show.
 */
export function setupRecentSubmenu(
  rebuild: (() => Promise<void> | void) | null,
): RecentSubmenu | null {
  const trigger = document.getElementById("recent-trigger") as HTMLButtonElement | null;
  const list = document.getElementById("recent-list");
  const container = trigger?.closest<HTMLElement>(".recent-submenu") ?? null;
  if (!trigger || !list || !container) return null;
  const menu = container.closest(".menu");
  trigger.setAttribute("aria-haspopup", "menu");
  trigger.setAttribute("aria-controls", "recent-list");
  trigger.setAttribute("aria-expanded", "false");
  if (!rebuild) trigger.disabled = true;
  let closeTimer: ReturnType<typeof setTimeout> | undefined;

  const isOpen = () => container.classList.contains("open");

  const place = () => {
    const rect = trigger.getBoundingClientRect();
    const roomRight = window.innerWidth - rect.right - edge;
    const roomLeft = rect.left - edge;
    const toLeft = roomRight < 360 && roomLeft > roomRight;
    const x = Math.max(0, toLeft ? roomLeft : roomRight);
    list.style.position = "fixed";
    list.style.minWidth = `${Math.min(560, x)}px`;
    list.style.maxWidth = `${Math.min(720, x)}px`;
    list.style.maxHeight = `${Math.max(0, window.innerHeight - 24)}px`;
    const width = list.getBoundingClientRect().width;
    const height = list.getBoundingClientRect().height;
    list.style.left = `${toLeft ? rect.left - width + 1 : rect.right - 1}px`;
    list.style.top = `${Math.max(edge, Math.min(rect.top - 4, window.innerHeight - height - edge))}px`;
  };

  const open = async (): Promise<void> => {
    clearTimeout(closeTimer);
    if (!rebuild || !menu?.classList.contains("open")) return;
    let rebuilt: Promise<void> = Promise.resolve();
    if (!isOpen()) {
      container.classList.add("open");
      trigger.setAttribute("aria-expanded", "true");
      rebuilt = Promise.resolve(rebuild()).then(() => {
        if (isOpen()) place();
      });
    }
    place();
    await rebuilt;
  };

  const close = (refocusTrigger = false) => {
    clearTimeout(closeTimer);
    container.classList.remove("open");
    trigger.setAttribute("aria-expanded", "false");
    if (refocusTrigger) {
      suppressFocusOpen = true;
      trigger.focus();
      suppressFocusOpen = false;
    }
  };

  let suppressFocusOpen = false;
  const focusFirst = async () => {
    await open();
    enabledEntries(list)[0]?.focus();
  };

  container.addEventListener("pointerenter", () => void open());
  container.addEventListener("pointerleave", () => {
    clearTimeout(closeTimer);
    closeTimer = setTimeout(() => close(), leaveDelay);
  });
  trigger.addEventListener("focus", () => {
    if (!suppressFocusOpen) void open();
  });
  trigger.addEventListener("click", (event) => {
    event.stopPropagation();
    void open();
  });
  window.addEventListener("resize", () => {
    if (isOpen()) place();
  });

  container.addEventListener("keydown", (event) => {
    const target = event.target as HTMLElement;
    const take = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (target === trigger) {
      if (["ArrowRight", "ArrowDown", "Enter", " "].includes(event.key)) {
        take();
        void focusFirst();
      } else if ((event.key === "ArrowLeft" || event.key === "Escape") && isOpen()) {
        take();
        close(true);
      }
      return;
    }
    if (!list.contains(target)) return;
    const entries = enabledEntries(list);
    const at = entries.indexOf(target);
    switch (event.key) {
      case "Enter":
      case " ":
        take();
        target.click();
        break;
      case "ArrowLeft":
      case "Escape":
        take();
        close(true);
        break;
      case "ArrowDown":
        take();
        entries[(at + 1) % entries.length]?.focus();
        break;
      case "ArrowUp":
        take();
        entries[(at - 1 + entries.length) % entries.length]?.focus();
        break;
      case "Home":
        take();
        entries[0]?.focus();
        break;
      case "End":
        take();
        entries.at(-1)?.focus();
        break;
    }
  });
  return {
    open,
    close,
    get isOpen() {
      return isOpen();
    },
  };
}
