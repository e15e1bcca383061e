/**
 * The update feed's rules: which release a feed publishes for this edition and platform, how two
 * releases compare, and the donation address it names. Pure functions over the parsed JSON.
 */
import {
  invalidDonationAddressText,
  invalidInstallerDetailsText,
  invalidReleaseText,
  invalidReleaseVersionText,
  invalidUpdateFeedText,
} from "./texts";

/** The one address of the update feed on the maker's server; both Help actions read it. */
export const updateFeedUrl = "https://wugsound.app/api/updates/";

/** What this page is, as the feed names it. */
export interface PageIdentity {
  appKey: string;
  productName: string;
  version: string;
  revision: number;
}

/** A version and revision, as the feed or the page gives them. */
export interface ReleaseVersion {
  version: unknown;
  revision: unknown;
}

/** One published installer. */
export interface ReleaseInfo {
  version: string;
  revision: number;
  url: string;
  bytes: number;
  sha256: string;
}

const versionForm = /^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$/;
const platformForm = /^windows-(x64|x86|arm64)$/;
const sha256Form = /^[0-9a-f]{64}$/;
/** Smallest installer the feed may announce, in bytes. */
const minimumInstallerBytes = 64;
/** Longest donation address accepted, in characters. */
const maximumDonationLength = 2048;

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A member that the object itself carries (never one inherited from Object's prototype). */
function member(object: unknown, key: string): unknown {
  return isObject(object) && Object.hasOwn(object, key) ? object[key] : undefined;
}

function versionParts(release: ReleaseVersion): bigint[] {
  const { version, revision } = release;
  const match = typeof version === "string" ? versionForm.exec(version) : null;
  if (!match || typeof revision !== "number" || !Number.isSafeInteger(revision) || revision < 0) {
    throw new Error(invalidReleaseVersionText);
  }
  return match.slice(1).map((part) => BigInt(part));
}

/** 1 when a is the newer release, -1 when b is, 0 when they are the same. */
export function compareReleases(a: ReleaseVersion, b: ReleaseVersion): 1 | 0 | -1 {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let i = 0; i < 3; i++) {
    if (left[i] > right[i]) return 1;
    if (left[i] < right[i]) return -1;
  }
  const ra = a.revision as number;
  const rb = b.revision as number;
  return ra > rb ? 1 : ra < rb ? -1 : 0;
}

/** The installer's address on the feed's server for an app, version and architecture. */
export function installerUrl(appKey: string, version: string, architecture: string): string {
  const origin = new URL(updateFeedUrl).origin;
  return `${origin}/${appKey}/${appKey}_${version}_${architecture}-setup.exe`;
}

/**
 * The release that the feed publishes for this app and platform, or null when none is published.
 * Fails with the feed's error texts when the feed or the entry is malformed.
 */
export function findRelease(
  feed: unknown,
  appKey: string,
  platformKey: string,
): ReleaseInfo | null {
  const releases = member(feed, "releases");
  if (member(feed, "schema_version") !== 1 || !isObject(releases)) {
    throw new Error(invalidUpdateFeedText);
  }
  const app = member(releases, appKey);
  // An app entry that is missing, null or holds no such platform publishes nothing.
  if (!isObject(app) || !Object.hasOwn(app, platformKey)) return null;
  const entry = app[platformKey];
  const platform = platformForm.exec(platformKey);
  if (!platform || !isObject(entry)) throw new Error(invalidReleaseText);
  const release = { version: member(entry, "version"), revision: member(entry, "revision") };
  compareReleases(release, release);
  const version = release.version as string;
  const { url, bytes, sha256 } = entry;
  if (
    url !== installerUrl(appKey, version, platform[1]) ||
    typeof bytes !== "number" ||
    !Number.isSafeInteger(bytes) ||
    bytes < minimumInstallerBytes ||
    typeof sha256 !== "string" ||
    !sha256Form.test(sha256)
  ) {
    throw new Error(invalidInstallerDetailsText);
  }
  return { version, revision: release.revision as number, url, bytes, sha256 };
}

/** Whether the text holds a control character, a blank or DEL. */
function hasControlOrBlank(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code <= 0x20 || code === 0x7f) return true;
  }
  return false;
}

/** The feed's donation address in normalised form; only a plain HTTPS address passes. */
export function checkDonationFeed(feed: unknown): string {
  const text = member(feed, "donation_url");
  if (
    member(feed, "schema_version") !== 1 ||
    typeof text !== "string" ||
    [...text].length > maximumDonationLength ||
    hasControlOrBlank(text)
  ) {
    throw new Error(invalidDonationAddressText);
  }
  let address: URL;
  try {
    address = new URL(text);
  } catch {
    throw new Error(invalidDonationAddressText);
  }
  if (
    address.protocol !== "https:" ||
    address.hostname === "" ||
    address.username !== "" ||
    address.password !== ""
  ) {
    throw new Error(invalidDonationAddressText);
  }
  return address.href;
}
