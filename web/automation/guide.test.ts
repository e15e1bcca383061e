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

  it("gives this platform's command, files and examples, and none of the Windows edition", () => {
    expect(guide).not.toMatch(/\.exe\b|\.ps1\b|powershell|agent\.json|cli-help\.txt|C:[\\/]/i);
    const blocks = [...guide.matchAll(/^```(\w+)\n([\s\S]*?)^```$/gm)].map(([, tag, body]) => ({
      tag,
      lines: body.trimEnd().split("\n"),
    }));
    expect(blocks.map((block) => block.tag)).toEqual(["sh", "sh", "json", "sh"]);
    const commands = blocks.filter((block) => block.tag === "sh").flatMap((block) => block.lines);
    expect(commands.filter((line) => !/^(wugsound|curl|node) /.test(line))).toEqual([]);
    const settings = JSON.parse(blocks[2].lines.join("\n"));
    expect(settings.mcpServers.wugsound).toEqual({
      command: expect.stringMatching(/^\/.*\/wugsound$/),
      args: ["--mcp"],
    });
  });

  it("is ASCII apart from the dashes and minus signs of the command table", () => {
    const outside = guide.split("\n").filter((line) => /[^\x00-\x7f]/.test(line));
    expect(outside.every((line) => line.startsWith("| `"))).toBe(true);
    expect(guide.replace(/[\x00-\x7f–−]/g, "")).toBe("");
    expect(guide.endsWith("\n")).toBe(true);
  });
});
