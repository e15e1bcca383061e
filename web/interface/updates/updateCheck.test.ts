// @vitest-environment happy-dom
// The Check for Updates dialog on the page's own markup, with the native commands and the web
// request replaced: the feed is answered from the test.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wireDialogCloseButtons } from "../editor/dialogs";
import type { FeedServices } from "./feedRequest";
import { installerUrl, updateFeedUrl } from "./releases";
import { loadPageMarkup } from "../editor/testPage";
import { createUpdateChecker } from "./updateCheck";

const identity = { appKey: "WugSound", productName: "Wug Sound", version: "0.1.4", revision: 7 };
const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

function feed(version: string, revision: number, bytes = 12_345_678): unknown {
  return {
    schema_version: 1,
    donation_url: "https://example.com/tip",
    releases: {
      WugSound: {
        "windows-x64": {
          version,
          revision,
          url: installerUrl("WugSound", version, "x64"),
          bytes,
          sha256: "ab".repeat(32),
        },
      },
    },
  };
}

/** What the dialog shows. */
function shown() {
  return {
    status: el("updates-status").textContent,
    details: el("updates-details").textContent,
    download: el<HTMLButtonElement>("updates-download").hidden ? "hidden" : "shown",
    retry: el<HTMLButtonElement>("updates-retry").hidden ? "hidden" : "shown",
    busy: el("updates-dialog").getAttribute("aria-busy"),
  };
}

type Answer = unknown | Error | (() => Promise<Response>);

interface Fake {
  services: FeedServices;
  invoked: [string, unknown][];
  requests: [string, RequestInit][];
}

/** A desktop answering `platform`, whose web requests get `answer` (a feed, an error or a response). */
function desktop(platform: unknown, answer: Answer, download: Error | null = null): Fake {
  const invoked: Fake["invoked"] = [];
  const requests: Fake["requests"] = [];
  return {
    invoked,
    requests,
    services: {
      isDesktop: () => true,
      invoke: async (command, args) => {
        invoked.push([command, args]);
        if (command === "update_platform") {
          if (platform instanceof Error) throw platform;
          return platform;
        }
        if (command === "open_update_download" && download) throw download;
        return null;
      },
      fetch: async (url, init) => {
        requests.push([url, init]);
        if (answer instanceof Error) throw answer;
        if (typeof answer === "function") return (answer as () => Promise<Response>)();
        return new Response(JSON.stringify(answer), {
          headers: { "content-type": "application/json" },
        });
      },
    },
  };
}

const failed = {
  status: "Could not check for updates.",
  details: "Check your internet connection and try again.",
  download: "hidden",
  retry: "shown",
  busy: "false",
};

beforeEach(() => {
  loadPageMarkup();
  wireDialogCloseButtons();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the update check", () => {
  it("shows the installed version once set up", () => {
    createUpdateChecker(identity, desktop("unsupported", null).services);
    expect(el("updates-current").textContent).toBe("Installed: Wug Sound 0.1.4 (7)");
  });

  it.each([
    [
      "in a browser",
      { ...desktop("windows-x64", feed("9.0.0", 0)).services, isDesktop: () => false },
    ],
    ["on a desktop without update checks", desktop("unsupported", feed("9.0.0", 0)).services],
  ])("says where update checks are available %s, without reading the feed", async (_, services) => {
    const fetch = vi.fn(services.fetch);
    await createUpdateChecker(identity, { ...services, fetch })();
    expect(el<HTMLDialogElement>("updates-dialog").open).toBe(true);
    expect(shown()).toEqual({
      status: "Update checks are available in the Windows desktop app.",
      details: "",
      download: "hidden",
      retry: "hidden",
      busy: "false",
    });
    expect(fetch).not.toHaveBeenCalled();
  });

  it("offers a newer release for download", async () => {
    const fake = desktop("windows-x64", feed("0.1.5", 8));
    await createUpdateChecker(identity, fake.services)();
    expect(shown()).toEqual({
      status: "Wug Sound 0.1.5 (8) is available.",
      details:
        "Download size: 12.3 MB. The installer downloads in your browser. Save your work and close the app before installing.",
      download: "shown",
      retry: "hidden",
      busy: "false",
    });
    expect(fake.requests).toHaveLength(1);
    const [url, init] = fake.requests[0];
    expect(url).toBe(updateFeedUrl);
    expect(init).toMatchObject({
      method: "GET",
      cache: "no-store",
      credentials: "omit",
      redirect: "error",
    });
    expect(init.signal).toBeInstanceOf(AbortSignal);
  });

  it.each([
    ["a later revision", feed("0.1.4", 8, 64), "Wug Sound 0.1.4 (8) is available.", "0.0"],
    ["a later version", feed("0.2.0", 0, 950_000), "Wug Sound 0.2.0 (0) is available.", "1.0"],
    [
      "a large installer",
      feed("1.0.0", 0, 9_007_199_254_740_991),
      "Wug Sound 1.0.0 (0) is available.",
      "9007199254.7",
    ],
  ])("counts %s as newer", async (_, answer, status, size) => {
    await createUpdateChecker(identity, desktop("windows-x64", answer).services)();
    expect(shown().status).toBe(status);
    expect(shown().details).toMatch(new RegExp(`^Download size: ${size} MB\\. `));
  });

  it.each([
    ["the same release", feed("0.1.4", 7)],
    ["an older release", feed("0.1.3", 99)],
  ])("finds nothing newer in %s", async (_, answer) => {
    await createUpdateChecker(identity, desktop("windows-x64", answer).services)();
    expect(shown()).toEqual({
      status: "You’re up to date.",
      details: "You already have the latest published release or a newer build.",
      download: "hidden",
      retry: "hidden",
      busy: "false",
    });
  });

  it.each([
    ["no entry for this app", { schema_version: 1, releases: {} }],
    ["no entry for this platform", { schema_version: 1, releases: { WugSound: {} } }],
  ])("says no release is published with %s", async (_, answer) => {
    await createUpdateChecker(identity, desktop("windows-x64", answer).services)();
    expect(shown()).toMatchObject({
      status: "No Windows update is published for this edition yet.",
      details: "",
      download: "hidden",
    });
  });

  it.each<[string, Fake]>([
    ["a text schema_version", desktop("windows-x64", { schema_version: "1", releases: {} })],
    [
      "a null platform entry",
      desktop("windows-x64", {
        schema_version: 1,
        releases: { WugSound: { "windows-x64": null } },
      }),
    ],
    ["a bad version in the feed", desktop("windows-x64", feed("0.01.5", 1))],
    ["a small installer", desktop("windows-x64", feed("0.1.5", 8, 63))],
    ["a failed request", desktop("windows-x64", new TypeError("Failed to fetch"))],
    ["a server error", desktop("windows-x64", async () => new Response("{}", { status: 500 }))],
    ["a body that is no JSON", desktop("windows-x64", async () => new Response("<html>"))],
    ["a failing platform command", desktop(new Error("No such command"), feed("0.1.5", 8))],
    ["a platform key that is no text", desktop(42, feed("0.1.5", 8))],
  ])("fails the same way on %s, with Try Again", async (_, fake) => {
    await createUpdateChecker(identity, fake.services)();
    expect(shown()).toEqual(failed);
  });

  it("runs again from Try Again and starts clean", async () => {
    let answer: Answer = async () => new Response("", { status: 503 });
    const fake = desktop("windows-x64", null);
    const services = {
      ...fake.services,
      fetch: (url: string, init: RequestInit) =>
        desktop("windows-x64", answer).services.fetch!(url, init),
    };
    await createUpdateChecker(identity, services)();
    expect(shown()).toEqual(failed);
    answer = feed("0.1.5", 8);
    el("updates-retry").click();
    expect(shown()).toMatchObject({ retry: "hidden", busy: "true", details: "" });
    expect(shown().status).toMatch(/updates…$/);
    await vi.waitFor(() => expect(shown().busy).toBe("false"));
    expect(shown()).toMatchObject({
      status: "Wug Sound 0.1.5 (8) is available.",
      download: "shown",
    });
  });

  it("gives up after 15 seconds", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fake = desktop("windows-x64", null);
    fake.services.fetch = (_url, init) =>
      new Promise((_, reject) => {
        signal = init.signal ?? undefined;
        signal?.addEventListener("abort", () => reject(signal?.reason));
      });
    const done = createUpdateChecker(identity, fake.services)();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(shown().busy).toBe("true");
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(signal?.aborted).toBe(true);
    expect(shown()).toEqual(failed);
  });

  it("ignores a late answer after the dialog closed, and a new check starts clean", async () => {
    let release!: (response: Response) => void;
    let signal: AbortSignal | null | undefined;
    let answer: () => Promise<Response> = () => new Promise((resolve) => (release = resolve));
    const fake = desktop("windows-x64", null);
    fake.services.fetch = (_url, init) => {
      signal = init.signal;
      return answer();
    };
    const check = createUpdateChecker(identity, fake.services);
    const first = check();
    await vi.waitFor(() => expect(signal).toBeDefined());
    el("updates-close").click();
    expect(el<HTMLDialogElement>("updates-dialog").open).toBe(false);
    expect(signal?.aborted).toBe(true);
    expect(shown().busy).toBe("false");
    const during = shown();
    release(new Response(JSON.stringify(feed("0.1.5", 8))));
    await first;
    expect(shown()).toEqual(during);

    answer = async () => new Response(JSON.stringify(feed("0.1.4", 7)));
    await check();
    expect(el<HTMLDialogElement>("updates-dialog").open).toBe(true);
    expect(shown()).toMatchObject({ status: "You’re up to date.", busy: "false" });
  });

  it("keeps running when a close event arrives after the dialog opened again", async () => {
    let release: ((response: Response) => void) | undefined;
    const fake = desktop("windows-x64", null);
    fake.services.fetch = () => new Promise((resolve) => (release = resolve));
    const running = createUpdateChecker(identity, fake.services)();
    await vi.waitFor(() => expect(release).toBeDefined());
    // The event of an earlier close, delivered late.
    el("updates-dialog").dispatchEvent(new Event("close"));
    release!(new Response(JSON.stringify(feed("0.1.5", 8))));
    await running;
    expect(shown()).toMatchObject({ status: "Wug Sound 0.1.5 (8) is available.", busy: "false" });
  });
});

describe("Download Update", () => {
  it.each([
    [
      "reports that the download opened",
      null,
      "The download has opened in your browser. Save your work and close the app before running the installer.",
    ],
    [
      "offers to try again when the browser did not open",
      new Error("Unsupported platform"),
      "Could not open your browser. Try Download Update again.",
    ],
  ])("%s", async (_, failure, details) => {
    const fake = desktop("windows-x64", feed("0.1.5", 8), failure);
    await createUpdateChecker(identity, fake.services)();
    const button = el<HTMLButtonElement>("updates-download");
    button.click();
    expect(button.disabled).toBe(true);
    button.click();
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(shown().details).toBe(details);
    expect(fake.invoked.filter(([command]) => command === "open_update_download")).toEqual([
      ["open_update_download", { version: "0.1.5" }],
    ]);
  });

  it("does nothing without a found release", async () => {
    const fake = desktop("windows-x64", feed("0.1.4", 7));
    await createUpdateChecker(identity, fake.services)();
    el("updates-download").click();
    await Promise.resolve();
    expect(fake.invoked.map(([command]) => command)).toEqual(["update_platform"]);
  });

  it("leaves a closed dialog alone when the answer comes late", async () => {
    const fake = desktop("windows-x64", feed("0.1.5", 8));
    let answer!: () => void;
    const invoke = fake.services.invoke!;
    fake.services.invoke = (command, args) =>
      command === "open_update_download"
        ? new Promise((resolve) => (answer = () => resolve(null)))
        : invoke(command, args);
    await createUpdateChecker(identity, fake.services)();
    const before = shown().details;
    el("updates-download").click();
    el("updates-close").click();
    answer();
    await new Promise((done) => setTimeout(done, 10));
    expect(shown().details).toBe(before);
  });
});
