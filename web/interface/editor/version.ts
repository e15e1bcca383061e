/** The program's version as the page shows it. */
import { buildInfoText, fill, versionBadgeText } from "./texts";

export const appVersion = "0.1.4";
export const appRevision = 7;
/** The version, a space and the revision in parentheses: "0.1.4 (7)". */
export const versionLabel = `${appVersion} (${appRevision})`;

/** Fills the version badge and every build line. */
export function showVersion(): void {
  const badge = document.getElementById("version-badge");
  if (badge) badge.textContent = fill(versionBadgeText, versionLabel);
  for (const element of document.querySelectorAll("[data-build-info]")) {
    element.textContent = fill(buildInfoText, versionLabel);
  }
}
