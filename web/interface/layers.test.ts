// The page's folders are layers: each one imports only the folders below it, so there are no
// import cycles and a feature can be read standing on the editor core it needs.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const web = resolve(__dirname, "..");

/** Each folder (under web/) and the folders its modules may import. */
const layers: Record<string, string[]> = {
  engine: [],
  formats: ["engine"],
  "interface/waveform": ["engine", "formats"],
  "interface/editor": ["engine", "formats", "interface/waveform"],
  "interface/commands": ["engine", "formats", "interface/waveform", "interface/editor"],
  "interface/files": [
    "engine",
    "formats",
    "interface/waveform",
    "interface/editor",
    "interface/commands",
  ],
  "interface/recent": [
    "engine",
    "formats",
    "interface/waveform",
    "interface/editor",
    "interface/commands",
    "interface/files",
  ],
  "interface/updates": [
    "engine",
    "formats",
    "interface/waveform",
    "interface/editor",
    "interface/commands",
  ],
  "interface/recording": ["engine", "formats", "interface/waveform", "interface/editor"],
  "interface/playback": [
    "engine",
    "formats",
    "interface/waveform",
    "interface/editor",
    "interface/commands",
    "interface/recording",
  ],
  "interface/comparison": [
    "engine",
    "formats",
    "interface/waveform",
    "interface/editor",
    "interface/commands",
  ],
};
/** Modules beside the layers that any page module may use. */
const everywhere = new Set(["shell"]);

function modules(folder: string): string[] {
  return readdirSync(join(web, folder), { withFileTypes: true })
    .filter(
      (entry) => entry.isFile() && entry.name.endsWith(".ts") && !entry.name.endsWith(".test.ts"),
    )
    .map((entry) => join(web, folder, entry.name));
}

/** The web/ folder (or module) that a relative import from `file` lands in. */
function importedFolder(file: string, specifier: string): string {
  const target = relative(web, resolve(dirname(file), specifier));
  const parts = target.split("/");
  if (parts.length === 1) return parts[0].replace(/\.ts$/, "");
  return parts[0] === "interface" ? `interface/${parts[1]}` : parts[0];
}

describe("the page's layers", () => {
  it("lists every folder of the interface", () => {
    const folders = readdirSync(join(web, "interface"), { withFileTypes: true })
      .filter((entry) => entry.isDirectory())
      .map((entry) => `interface/${entry.name}`);
    expect(folders.sort()).toEqual(
      Object.keys(layers)
        .filter((name) => name.startsWith("interface/"))
        .sort(),
    );
  });

  it.each(Object.entries(layers))("%s imports only the folders below it", (folder, allowed) => {
    const wrong: string[] = [];
    for (const file of modules(folder)) {
      const source = readFileSync(file, "utf8");
      for (const match of source.matchAll(/(?:from|import)\s*\(?\s*"(\.[^"]+)"/g)) {
        const target = importedFolder(file, match[1]);
        if (target !== folder && !allowed.includes(target) && !everywhere.has(target)) {
          wrong.push(`${relative(web, file)} imports ${match[1]}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });
});
