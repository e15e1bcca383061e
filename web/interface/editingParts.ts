/** The start-up steps of the menus, the action table and the keyboard shortcuts. */
import { setupActions, updateActionStates } from "./actions";
import { setupKeyboard } from "./keyboard";
import { setupMenus } from "./menus";
import { setupDialogMnemonics } from "./mnemonics";
import { installRecentFiles } from "./recentParts";
import type { StartupParts } from "./startup";

export const editingParts: Pick<StartupParts, "setupMenus" | "installActions" | "setupShortcuts"> =
  {
    setupMenus: () => {
      setupMenus({ updateActionStates, renderRecentList: installRecentFiles() });
      setupDialogMnemonics();
    },
    installActions: setupActions,
    setupShortcuts: setupKeyboard,
  };
