// The hooks of a browser suite that opens the page afresh for each test. Apart from harness.ts,
// which the benchmarks import outside the test runner, where vitest's hooks cannot be loaded.
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { startPageSession, type PageSession } from "./harness";

/**
 * Registers one page session for the test file, and before each test the page in a context of its
 * own, handed to `opened` (which may prepare it further) and closed after the test.
 */
export function openPageForEachTest(
  opened: (fresh: { context: BrowserContext; page: Page }) => void | Promise<void>,
): void {
  let session: PageSession;
  let context: BrowserContext | undefined;
  beforeAll(async () => {
    session = await startPageSession();
  });
  afterAll(async () => {
    await session?.close();
  });
  beforeEach(async () => {
    const fresh = await session.open();
    context = fresh.context;
    await opened(fresh);
  });
  afterEach(async () => {
    await context?.close();
    context = undefined;
  });
}
