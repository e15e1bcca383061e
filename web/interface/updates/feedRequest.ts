/**
 * Reading the update feed, and the native services that the update check and the donation link
 * use. Each service can be replaced, so that the flows can run against a local feed.
 */
import { invoke as invokeNative, isDesktop as runsOnDesktop } from "../../shell";
import { updateFeedUrl } from "./releases";

export type FetchFunction = (input: string, init: RequestInit) => Promise<Response>;

export interface FeedServices {
  /** Whether the page runs inside the desktop shell. */
  isDesktop?: () => boolean;
  /** Calls a native command with JSON arguments. */
  invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** The web request function. */
  fetch?: FetchFunction;
}

export type ResolvedFeedServices = Required<FeedServices>;

/** A feed request that takes longer than this is aborted, in ms. */
export const feedTimeout = 15_000;

/** No cache, no credentials, and a redirect counts as a failure. */
const feedRequest: RequestInit = {
  method: "GET",
  cache: "no-store",
  credentials: "omit",
  redirect: "error",
};

export function resolveFeedServices(services: FeedServices = {}): ResolvedFeedServices {
  return {
    isDesktop: services.isDesktop ?? (() => runsOnDesktop),
    invoke: services.invoke ?? ((command, args) => invokeNative(command, args)),
    fetch: services.fetch ?? ((input, init) => globalThis.fetch(input, init)),
  };
}

/** Fetches and parses the feed; a response that is not successful fails. */
export async function fetchFeed(fetch: FetchFunction, signal: AbortSignal): Promise<unknown> {
  const response = await fetch(updateFeedUrl, { ...feedRequest, signal });
  if (!response.ok) throw new Error(`The update feed answered with status ${response.status}.`);
  return response.json();
}
