/**
 * The start-up steps of the menus, the action table and the keyboard shortcuts. The recent-files
 * list stands on the menus, so it is handed in: `installRecentList` plugs it in and gives what the
 * Recent submenu shows; without it the submenu stays disabled.
 */
import { noteMenusOpen } from "../../shell";
import { setupActions, updateActionStates } from "./actions";
import { setupKeyboard } from "./keyboard";
import { setupMenus } from "./menus";
import { setupDialogMnemonics } from "./mnemonics";
import type { StartupParts } from "../editor/startup";

export function editingParts(
  installRecentList?: () => () => Promise<void>,
): Pick<StartupParts, "setupMenus" | "installActions" | "setupShortcuts"> {
  return {
    setupMenus: () => {
      setupMenus({
        updateActionStates,
        renderRecentList: installRecentList?.() ?? null,
        onMenusChanged: noteMenusOpen,
      });
      setupDialogMnemonics();
    },
    installActions: setupActions,
    setupShortcuts: setupKeyboard,
  };
}
