/** Start-up of the Help menu's update check and donation link. */
import { installActions } from "../commands/actions";
import { createDonationOpener } from "./donation";
import type { PageIdentity } from "./releases";
import { appName } from "./texts";
import { createUpdateChecker } from "./updateCheck";
import { appRevision, appVersion } from "../editor/version";
import type { StartupParts } from "../editor/startup";

/** This page as the update feed knows it. */
export const pageIdentity: PageIdentity = {
  appKey: "WugSound",
  productName: appName,
  version: appVersion,
  revision: appRevision,
};

/** Wires the Check for Updates dialog and routes `check-updates` and `donate` to their flows. */
export function setupUpdates(): void {
  const check = createUpdateChecker(pageIdentity);
  const donate = createDonationOpener();
  installActions({ "check-updates": check, donate });
}

export const updateParts: Pick<StartupParts, "setupUpdates"> = { setupUpdates };
