/**
 * The Check for Updates dialog: asks the native side which platform's installer to look for,
 * reads the feed, and offers a newer installer for download. Each check and each close of the
 * dialog starts a new generation; work that finds the generation changed leaves the dialog alone.
 */
import { byId } from "../editor/dom";
import { feedTimeout, fetchFeed, resolveFeedServices, type FeedServices } from "./feedRequest";
import { compareReleases, findRelease, type PageIdentity, type ReleaseInfo } from "./releases";
import { fill } from "../editor/texts";
import {
  availableText,
  checkFailedDetailsText,
  checkFailedText,
  checkingText,
  downloadFailedText,
  downloadOpenedText,
  downloadSizeText,
  installedText,
  noReleaseText,
  unsupportedPlatformText,
  upToDateDetailsText,
  upToDateText,
} from "./texts";

/** The platform key of platforms without update checks. */
const unsupportedPlatform = "unsupported";

/**
 * Installer sizes are shown in megabytes of 1,000,000 bytes with one decimal. Rounding the count of
 * 100,000-byte steps keeps halves exact (950,000 bytes read 1.0, not 0.9 as 0.95 in binary would).
 */
function megabytes(bytes: number): string {
  return (Math.round(bytes / 100_000) / 10).toFixed(1);
}

/**
 * Wires the dialog `updates-dialog` once and gives the check, which the `check-updates` action and
 * the Try Again button run.
 */
export function createUpdateChecker(
  identity: PageIdentity,
  services: FeedServices = {},
): () => Promise<void> {
  const { isDesktop, invoke, fetch } = resolveFeedServices(services);
  const dialog = byId<HTMLDialogElement>("updates-dialog");
  const status = byId("updates-status");
  const details = byId("updates-details");
  const download = byId<HTMLButtonElement>("updates-download");
  const retry = byId<HTMLButtonElement>("updates-retry");
  const close = byId<HTMLButtonElement>("updates-close");

  let generation = 0;
  let inProgress: AbortController | null = null;
  let found: ReleaseInfo | null = null;

  byId("updates-current").textContent = fill(
    installedText,
    identity.productName,
    identity.version,
    identity.revision,
  );

  close.addEventListener("click", () => dialog.close());
  dialog.addEventListener("close", () => {
    // The close event comes a moment after the dialog closed; a check started since then has
    // opened it again and is not to be stopped.
    if (dialog.open) return;
    generation++;
    inProgress?.abort();
    inProgress = null;
    dialog.setAttribute("aria-busy", "false");
  });

  download.addEventListener("click", async () => {
    if (!found || download.disabled) return;
    const started = generation;
    download.disabled = true;
    let opened = false;
    try {
      await invoke("open_update_download", { version: found.version });
      opened = true;
    } catch {
      opened = false;
    }
    if (started !== generation) return;
    details.textContent = opened ? downloadOpenedText : downloadFailedText;
    download.disabled = false;
  });

  const check = async (): Promise<void> => {
    inProgress?.abort();
    const controller = new AbortController();
    inProgress = controller;
    const current = ++generation;
    found = null;
    download.hidden = true;
    download.disabled = false;
    retry.hidden = true;
    details.textContent = "";
    status.textContent = checkingText;
    dialog.setAttribute("aria-busy", "true");
    if (!dialog.open) dialog.showModal();
    const timer = setTimeout(() => controller.abort(), feedTimeout);
    const stale = () => current !== generation;
    try {
      const platform = isDesktop() ? await invoke("update_platform") : unsupportedPlatform;
      if (stale()) return;
      if (typeof platform !== "string") throw new Error("The platform key is not a text.");
      if (platform === unsupportedPlatform) {
        status.textContent = unsupportedPlatformText;
        return;
      }
      const feed = await fetchFeed(fetch, controller.signal);
      const release = findRelease(feed, identity.appKey, platform);
      if (stale()) return;
      if (!release) {
        status.textContent = noReleaseText;
      } else if (compareReleases(release, identity) > 0) {
        found = release;
        status.textContent = fill(
          availableText,
          identity.productName,
          release.version,
          release.revision,
        );
        details.textContent = fill(downloadSizeText, megabytes(release.bytes));
        download.hidden = false;
      } else {
        status.textContent = upToDateText;
        details.textContent = upToDateDetailsText;
      }
    } catch {
      if (stale()) return;
      status.textContent = checkFailedText;
      details.textContent = checkFailedDetailsText;
      retry.hidden = false;
    } finally {
      clearTimeout(timer);
      if (inProgress === controller) inProgress = null;
      if (!stale()) dialog.setAttribute("aria-busy", "false");
    }
  };

  retry.addEventListener("click", () => void check());
  return check;
}
