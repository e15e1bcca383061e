/**
 * Start-up of the recent-files list: opened and saved files are remembered in the store, and the
 * Recent submenu reopens its entries through the file flows.
 */
import { openFile } from "../files/fileFlows";
import { readHandle } from "../editor/filePickers";
import { closeMenus } from "../commands/menus";
import type { RecentHandle } from "./recentFiles";
import { recentLink } from "../editor/recentLink";
import { createRecentMenu } from "./recentMenu";
import { rememberRecentFile } from "./recentStore";
import { showStatus } from "../editor/status";
import type { DocumentHandle } from "../editor/editorState";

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
