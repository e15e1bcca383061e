// The agent guide against the tool catalog it documents.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const guide = readFileSync(new URL("../../resources/AGENTS.md", import.meta.url), "utf8");
const catalog: Array<{ name: string }> = JSON.parse(
  readFileSync(new URL("../../resources/tools.json", import.meta.url), "utf8"),
);

describe("agent guide", () => {
  it("has one command-reference row per tool, in catalog order", () => {
    const rows = guide
      .split("\n")
      .filter((line) => /^\| `[a-z_]+` \|/.test(line))
      .map((line) => line.split("`")[1]);
    expect(rows).toEqual(catalog.map((tool) => tool.name));
  });

  it("keeps its headings in order", () => {
    const headings = guide.split("\n").filter((line) => line.startsWith("#"));
    expect(headings).toEqual([
      "# Wug Sound agent help",
      "## Shared Wug agent standard (version 1)",
      "### Discover commands without opening the app",
      "### Control the existing editor",
      "### Connect an MCP client",
      "### Session and editing rules",
      "## Audio preparation and measurements",
      "## Terms of use for agents",
      "## Editing rules and command reference",
    ]);
  });

  it("is ASCII apart from the dashes and minus signs of the command table", () => {
    const outside = guide.split("\n").filter((line) => /[^\x00-\x7f]/.test(line));
    expect(outside.every((line) => line.startsWith("| `"))).toBe(true);
    expect(guide.replace(/[\x00-\x7f–−]/g, "")).toBe("");
    expect(guide.endsWith("\n")).toBe(true);
  });
});
