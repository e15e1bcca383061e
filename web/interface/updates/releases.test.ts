import { describe, expect, it } from "vitest";
import {
  checkDonationFeed,
  compareReleases,
  findRelease,
  installerUrl,
  updateFeedUrl,
  type ReleaseVersion,
} from "./releases";

const hex = "0123456789abcdef".repeat(4);
const origin = new URL(updateFeedUrl).origin;

function release(version: string, architecture = "x64"): Record<string, unknown> {
  return {
    version,
    revision: 9,
    url: `${origin}/WugSound/WugSound_${version}_${architecture}-setup.exe`,
    bytes: 4_200_000,
    sha256: hex,
  };
}

function feedWith(entry: unknown, platform = "windows-x64"): Record<string, unknown> {
  return { schema_version: 1, releases: { WugSound: { [platform]: entry } } };
}

describe("compareReleases", () => {
  const r = (version: unknown, revision: unknown): ReleaseVersion => ({ version, revision });

  it.each([
    ["a later minor part counts as a number", r("1.10.0", 0), r("1.9.0", 0), 1],
    ["a later revision of the same version", r("0.1.4", 8), r("0.1.4", 7), 1],
    ["a later version with a lower revision", r("0.2.0", 0), r("0.1.4", 7), 1],
    ["the same version and revision", r("0.1.4", 7), r("0.1.4", 7), 0],
    ["an earlier patch", r("0.1.3", 99), r("0.1.4", 7), -1],
    ["an earlier revision", r("0.1.4", 6), r("0.1.4", 7), -1],
    [
      "parts beyond double precision",
      r("90071992547409931.0.0", 0),
      r("90071992547409930.0.0", 0),
      1,
    ],
  ])("%s", (_, a, b, expected) => {
    expect(compareReleases(a, b)).toBe(expected);
    expect(compareReleases(b, a)).toBe(-expected || 0);
  });

  it.each([
    ["a leading zero", r("01.2.3", 0)],
    ["a leading zero in the last part", r("1.2.03", 0)],
    ["two parts", r("1.2", 0)],
    ["four parts", r("1.2.3.4", 0)],
    ["an empty part", r("1..3", 0)],
    ["a letter", r("1.2.x", 0)],
    ["a sign", r("+1.2.3", 0)],
    ["a trailing blank", r("1.2.3 ", 0)],
    ["a number for a version", r(1, 0)],
    ["a revision of -1", r("1.2.3", -1)],
    ["a fractional revision", r("1.2.3", 1.5)],
    ["a revision given as text", r("1.2.3", "7")],
    ["a revision beyond safe integers", r("1.2.3", 2 ** 53)],
  ])("refuses %s on either side", (_, bad) => {
    expect(() => compareReleases(bad, r("0.1.4", 7))).toThrow("Invalid release version");
    expect(() => compareReleases(r("0.1.4", 7), bad)).toThrow("Invalid release version");
  });
});

describe("findRelease", () => {
  it("gives the published entry for this app and platform", () => {
    expect(findRelease(feedWith(release("0.1.5")), "WugSound", "windows-x64")).toEqual(
      release("0.1.5"),
    );
    expect(installerUrl("WugSound", "0.1.5", "x64")).toBe(
      `${origin}/WugSound/WugSound_0.1.5_x64-setup.exe`,
    );
  });

  it.each(["x86", "arm64"])("builds the installer address for %s", (architecture) => {
    const feed = feedWith(release("2.0.0", architecture), `windows-${architecture}`);
    expect(findRelease(feed, "WugSound", `windows-${architecture}`)?.version).toBe("2.0.0");
  });

  it.each([
    ["no entry for this app", { schema_version: 1, releases: { Other: {} } }],
    ["a null app entry", { schema_version: 1, releases: { WugSound: null } }],
    ["no entry for this platform", feedWith(release("0.1.5"), "windows-arm64")],
  ])("gives nothing for %s", (_, feed) => {
    expect(findRelease(feed, "WugSound", "windows-x64")).toBeNull();
  });

  it("takes no inherited member for an entry", () => {
    expect(findRelease(feedWith(release("0.1.5")), "WugSound", "hasOwnProperty")).toBeNull();
    expect(
      findRelease({ schema_version: 1, releases: {} }, "constructor", "windows-x64"),
    ).toBeNull();
  });

  it.each([
    ["schema_version given as text", { schema_version: "1", releases: {} }],
    ["another schema_version", { schema_version: 2, releases: {} }],
    ["releases missing", { schema_version: 1 }],
    ["releases null", { schema_version: 1, releases: null }],
    ["releases as a list", { schema_version: 1, releases: [] }],
    ["a feed that is no object", [1]],
    ["a null feed", null],
  ])("fails on %s", (_, feed) => {
    expect(() => findRelease(feed, "WugSound", "windows-x64")).toThrow("Invalid update feed");
  });

  it.each([
    ["a null platform entry", feedWith(null), "windows-x64"],
    ["a platform entry that is a list", feedWith([]), "windows-x64"],
    ["a platform key of another system", feedWith(release("0.1.5"), "linux-x64"), "linux-x64"],
    ["an unknown architecture", feedWith(release("0.1.5"), "windows-ia64"), "windows-ia64"],
  ])("fails on %s", (_, feed, platform) => {
    expect(() => findRelease(feed, "WugSound", platform)).toThrow(/^Invalid release$/);
  });

  const changed = (change: Record<string, unknown>) => feedWith({ ...release("0.1.5"), ...change });

  it.each([
    ["a version with a leading zero", changed({ version: "0.01.5" }), "Invalid release version"],
    ["a negative revision", changed({ revision: -1 }), "Invalid release version"],
    ["a missing revision", changed({ revision: undefined }), "Invalid release version"],
    ["63 bytes", changed({ bytes: 63 }), "Invalid installer details"],
    ["a fractional size", changed({ bytes: 64.5 }), "Invalid installer details"],
    ["a size given as text", changed({ bytes: "64" }), "Invalid installer details"],
    ["a size beyond safe integers", changed({ bytes: 2 ** 53 }), "Invalid installer details"],
    ["an upper-case digest", changed({ sha256: hex.toUpperCase() }), "Invalid installer details"],
    ["a short digest", changed({ sha256: hex.slice(1) }), "Invalid installer details"],
    [
      "an address on plain http",
      changed({ url: release("0.1.5").url!.toString().replace("https:", "http:") }),
      "Invalid installer details",
    ],
    [
      "an address of another architecture",
      changed({ url: release("0.1.5", "x86").url }),
      "Invalid installer details",
    ],
    [
      "an address of another version",
      changed({ url: release("0.1.6").url }),
      "Invalid installer details",
    ],
    [
      "an address with one more character",
      changed({ url: `${release("0.1.5").url}?` }),
      "Invalid installer details",
    ],
  ])("fails on %s", (_, feed, message) => {
    expect(() => findRelease(feed, "WugSound", "windows-x64")).toThrow(message);
  });

  it("takes 64 bytes", () => {
    expect(findRelease(changed({ bytes: 64 }), "WugSound", "windows-x64")?.bytes).toBe(64);
  });
});

describe("checkDonationFeed", () => {
  const feed = (url: unknown, schema: unknown = 1) => ({
    schema_version: schema,
    donation_url: url,
  });
  const long = (length: number) => {
    const start = "https://example.com/";
    return start + "a".repeat(length - start.length);
  };

  it.each([
    ["a plain address", "https://example.com/tip", "https://example.com/tip"],
    ["exactly 2,048 characters", long(2048), long(2048)],
    ["a port", "https://example.com:8443/give?x=1#top", "https://example.com:8443/give?x=1#top"],
    ["an upper-case host, normalised", "https://EXAMPLE.com", "https://example.com/"],
    ["an empty user name", "https://@example.com/", "https://example.com/"],
    ["a non-ASCII host", "https://bücher.example/", "https://xn--bcher-kva.example/"],
  ])("accepts %s", (_, url, normalised) => {
    expect(checkDonationFeed(feed(url))).toBe(normalised);
  });

  it.each([
    ["2,049 characters", feed(long(2049))],
    ["a blank", feed("https://example.com/a b")],
    ["a tab", feed("https://example.com/\ta")],
    ["a line break", feed("https://example.com/\n")],
    ["a NUL", feed("https://example.com/\u0000")],
    ["a DEL", feed("https://example.com/\u007f")],
    ["an http address", feed("http://example.com/")],
    ["a user name", feed("https://me@example.com/")],
    ["a password", feed("https://:secret@example.com/")],
    ["a text that is no address", feed("example.com/tip")],
    ["an empty text", feed("")],
    ["an address that is no text", feed(["https://example.com/"])],
    ["schema_version given as text", feed("https://example.com/", "1")],
    ["a feed that is no object", null],
  ])("refuses %s", (_, donationFeed) => {
    expect(() => checkDonationFeed(donationFeed)).toThrow("Invalid donation address");
  });
});
