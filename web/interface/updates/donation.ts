/**
 * The Help menu's donation link: reads the donation address from the update feed and opens it in
 * the user's browser. Clicks while one is under way are ignored.
 */
import { feedTimeout, fetchFeed, resolveFeedServices, type FeedServices } from "./feedRequest";
import { checkDonationFeed } from "./releases";
import { showStatus } from "../editor/status";
import { donationFailedText } from "./texts";

/** Gives the function that the `donate` action runs; failures go to `notice` (the status line). */
export function createDonationOpener(
  services: FeedServices = {},
  notice: (text: string) => void = showStatus,
): () => Promise<void> {
  const { isDesktop, invoke, fetch } = resolveFeedServices(services);
  let running = false;
  return async () => {
    if (running) return;
    running = true;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), feedTimeout);
    try {
      const address = checkDonationFeed(await fetchFeed(fetch, controller.signal));
      if (isDesktop()) await invoke("open_donation_url", { url: address });
      else window.open(address, "_blank", "noopener,noreferrer");
    } catch {
      notice(donationFailedText);
    } finally {
      clearTimeout(timer);
      running = false;
    }
  };
}
