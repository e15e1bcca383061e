import { describe, expect, it } from "vitest";
import {
  base64Utf8,
  documentNameFromFile,
  hasFormatExtension,
  importAcceptList,
  isOpenableName,
  isProjectName,
  isWavName,
  mimeTypeOf,
  openAcceptList,
  suggestedFileName,
} from "./fileNames";

describe("file kinds by name", () => {
  it.each([
    // name, project, wav, openable
    ["song.wugs", true, false, true],
    ["SONG.WuGs", true, false, true],
    ["take.WAV", false, true, true],
    ["take.wav", false, true, true],
    ["a.mp3", false, false, true],
    ["a.OGG", false, false, true],
    ["a.oga", false, false, true],
    ["a.opus", false, false, true],
    ["a.flac", false, false, true],
    ["a.m4a", false, false, true],
    ["a.aac", false, false, true],
    ["a.webm", false, false, true],
    ["notes.txt", false, false, false],
    ["wav", false, false, false],
    ["mp3.", false, false, false],
    ["song.wugs.bak", false, false, false],
    ["archive.wav.zip", false, false, false],
    ["", false, false, false],
  ])("%j: project %s, WAV %s, openable %s", (name, project, wav, openable) => {
    expect(isProjectName(name)).toBe(project);
    expect(isWavName(name)).toBe(wav);
    expect(isOpenableName(name)).toBe(openable);
  });
});

describe("documentNameFromFile", () => {
  it.each([
    ["song.wugs", "song"],
    ["Song.WUGS", "Song"],
    ["take.WAV", "take"],
    ["loop.final.mp3", "loop.final"],
    ["voice.Opus", "voice"],
    ["notes.txt", "notes.txt"],
    ["README", "README"],
    [".wav", ""],
    ["a.wav.wugs", "a.wav"],
    ["", "Untitled"],
    [null, "Untitled"],
    [undefined, "Untitled"],
  ])("%j gives %j", (name, expected) => {
    expect(documentNameFromFile(name)).toBe(expected);
  });
});

describe("names and types of written files", () => {
  it.each([
    ["take", "wav", "take.wav"],
    ["", "wugs", "Untitled.wugs"],
    ["take", "wugs", "take.wugs"],
  ] as const)("suggests %j as %s: %j", (name, format, expected) => {
    expect(suggestedFileName(name, format)).toBe(expected);
  });

  it.each([
    ["mix.WAV", "wav", true],
    ["mix.wav", "wugs", false],
    ["mix.Wugs", "wugs", true],
    ["mixwav", "wav", false],
  ] as const)("%j carries the .%s extension: %s", (name, format, expected) => {
    expect(hasFormatExtension(name, format)).toBe(expected);
  });

  it("writes WAV as audio/wav and projects as octet streams", () => {
    expect(mimeTypeOf("wav")).toBe("audio/wav");
    expect(mimeTypeOf("wugs")).toBe("application/octet-stream");
  });

  it("lists what the file inputs accept", () => {
    expect(openAcceptList).toBe(".wugs,audio/*,.wav,.mp3,.ogg,.oga,.opus,.flac,.m4a,.aac,.webm");
    expect(importAcceptList).toBe("audio/*,.wav,.mp3,.ogg,.oga,.opus,.flac,.m4a,.aac,.webm");
  });
});

describe("base64Utf8", () => {
  it.each(["/home/me/take.wav", "/tmp/Grüße/ß€😀.wugs", "", "a", "ab", "C:\\Users\\x\\y.wav"])(
    "encodes %j as the UTF-8 bytes' Base64 with padding",
    (path) => {
      expect(base64Utf8(path)).toBe(Buffer.from(path, "utf8").toString("base64"));
    },
  );

  it("encodes long paths", () => {
    const path = "/" + "é".repeat(50_000);
    expect(base64Utf8(path)).toBe(Buffer.from(path, "utf8").toString("base64"));
  });
});
