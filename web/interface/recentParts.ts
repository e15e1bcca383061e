/**
 * Start-up of the recent-files list: opened and saved files are remembered in the store, and the
 * Recent submenu reopens its entries through the file flows.
 */
import { openFile } from "./fileFlows";
import { readHandle } from "./filePickers";
import { closeMenus } from "./menus";
import type { RecentHandle } from "./recentFiles";
import { recentLink } from "./recentLink";
import { createRecentMenu } from "./recentMenu";
import { rememberRecentFile } from "./recentStore";
import { showStatus } from "./status";
import type { DocumentHandle } from "./editorState";

/**
 * Plugs the store into the file flows and gives `renderRecentList`, which the menus run whenever a
 * menu or the Recent submenu opens.
 */
export function installRecentFiles(): () => Promise<void> {
  recentLink.remember = (file) => rememberRecentFile(file);
  const menu = createRecentMenu({
    readHandle: (handle: RecentHandle) => readHandle(handle as DocumentHandle),
    openFile: (file: File, handle: RecentHandle) => openFile(file, handle as DocumentHandle),
    showStatus,
    closeMenus,
  });
  return menu.renderRecentList;
}
