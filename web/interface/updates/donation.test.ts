// @vitest-environment happy-dom
// The donation link with the feed answered from the test and the native command replaced.
import { afterEach, describe, expect, it, vi } from "vitest";
import { createDonationOpener } from "./donation";
import type { FeedServices } from "./feedRequest";

const failure = "Could not open the donation page. Check your internet connection and try again.";

function setup(options: {
  desktop?: boolean;
  feed?: unknown;
  response?: (init: RequestInit) => Promise<Response>;
  openFails?: boolean;
}) {
  const notices: string[] = [];
  const invoked: [string, unknown][] = [];
  const services: FeedServices = {
    isDesktop: () => options.desktop ?? true,
    invoke: async (command, args) => {
      invoked.push([command, args]);
      if (options.openFails) throw new Error("Invalid donation address");
      return null;
    },
    fetch: vi.fn(async (_url: string, init: RequestInit) =>
      options.response
        ? options.response(init)
        : new Response(JSON.stringify(options.feed ?? { schema_version: 1 })),
    ),
  };
  return {
    notices,
    invoked,
    services,
    donate: createDonationOpener(services, (t) => notices.push(t)),
  };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const good = { schema_version: 1, donation_url: "https://Example.com:8443/tip" };

describe("the donation link", () => {
  it("opens the normalised address through the desktop", async () => {
    const { donate, invoked, notices } = setup({ feed: good });
    await donate();
    expect(invoked).toEqual([["open_donation_url", { url: "https://example.com:8443/tip" }]]);
    expect(notices).toEqual([]);
  });

  it("opens a new browsing context without opener or referrer in a browser", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const { donate, invoked, notices } = setup({ desktop: false, feed: good });
    await donate();
    expect(open).toHaveBeenCalledWith(
      "https://example.com:8443/tip",
      "_blank",
      "noopener,noreferrer",
    );
    expect(invoked).toEqual([]);
    expect(notices).toEqual([]);
  });

  it("opens the page once for two quick clicks, and again after", async () => {
    const { donate, invoked, services } = setup({ feed: good });
    await Promise.all([donate(), donate()]);
    expect(services.fetch).toHaveBeenCalledTimes(1);
    expect(invoked).toHaveLength(1);
    await donate();
    expect(invoked).toHaveLength(2);
  });

  it.each([
    ["an http address", { feed: { schema_version: 1, donation_url: "http://example.com/" } }],
    [
      "an address with a user name",
      { feed: { schema_version: 1, donation_url: "https://me@example.com/" } },
    ],
    ["a feed without an address", { feed: { schema_version: 1 } }],
    ["a server error", { response: async () => new Response("{}", { status: 502 }) }],
    [
      "a failed request",
      { response: async () => Promise.reject(new TypeError("Failed to fetch")) },
    ],
    ["a refusal by the desktop", { feed: good, openFails: true }],
  ])("reports one text on %s", async (_, options) => {
    const { donate, notices } = setup(options);
    await donate();
    expect(notices).toEqual([failure]);
  });

  it("gives up on the feed after 15 seconds", async () => {
    vi.useFakeTimers();
    const { donate, notices, invoked } = setup({
      response: (init) =>
        new Promise((_, reject) =>
          init.signal?.addEventListener("abort", () => reject(init.signal?.reason)),
        ),
    });
    const done = donate();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(notices).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(notices).toEqual([failure]);
    expect(invoked).toEqual([]);
  });
});
