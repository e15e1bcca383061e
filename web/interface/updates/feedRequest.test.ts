// Reading the feed over real HTTP from a local server: the production address is mapped onto it
// by the injected request function, which passes the request settings through untouched.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fetchFeed, type FetchFunction } from "./feedRequest";

const feed = { schema_version: 1, releases: {}, donation_url: "https://example.com/" };
let server: Server;
let base: string;
let seen: IncomingMessage[] = [];
let route = "/api/updates/";

beforeAll(async () => {
  server = createServer((request, response) => {
    seen.push(request);
    const path = request.url ?? "";
    if (path === "/moved/") {
      response.writeHead(302, { location: "/api/updates/" }).end();
    } else if (path === "/broken/") {
      response.writeHead(200, { "content-type": "application/json" }).end('{"schema_version":');
    } else if (path === "/api/updates/") {
      response.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(feed));
    } else if (path === "/slow/") {
      // Never answers; the caller's abort ends the request.
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((done) => server.close(done));
});

/** Sends the feed request to the local server's `route`, keeping its settings. */
const local: FetchFunction = (url, init) => {
  expect(url).toBe("https://wugsound.app/api/updates/");
  return fetch(`${base}${route}`, init);
};

async function read(path: string, signal = new AbortController().signal): Promise<unknown> {
  route = path;
  seen = [];
  return fetchFeed(local, signal);
}

describe("fetchFeed", () => {
  it("reads the feed with one GET", async () => {
    expect(await read("/api/updates/")).toEqual(feed);
    expect(seen.map((r) => [r.method, r.url])).toEqual([["GET", "/api/updates/"]]);
    expect(seen[0].headers["cache-control"]).toBe("no-cache");
  });

  it("refuses to follow a redirect", async () => {
    await expect(read("/moved/")).rejects.toThrow();
    expect(seen.map((r) => r.url)).toEqual(["/moved/"]);
  });

  it.each([
    ["a missing feed", "/gone/"],
    ["a body that is no JSON", "/broken/"],
  ])("fails on %s", async (_, path) => {
    await expect(read(path)).rejects.toThrow();
  });

  it("stops when aborted", async () => {
    const controller = new AbortController();
    const pending = read("/slow/", controller.signal);
    setTimeout(() => controller.abort(), 50);
    await expect(pending).rejects.toThrow(/abort/i);
  });
});
