/** The start-up steps of the menus, the action table and the keyboard shortcuts. */
import { setupActions, updateActionStates } from "./actions";
import { setupKeyboard } from "./keyboard";
import { setupMenus } from "./menus";
import { setupDialogMnemonics } from "./mnemonics";
import type { StartupParts } from "./startup";

export const editingParts: Pick<StartupParts, "setupMenus" | "installActions" | "setupShortcuts"> =
  {
    setupMenus: () => {
      // Recent files are not in this build; the Recent trigger stays disabled until they are.
      setupMenus({ updateActionStates, renderRecentList: null });
      setupDialogMnemonics();
    },
    installActions: setupActions,
    setupShortcuts: setupKeyboard,
  };
