import { describe, expect, it } from "vitest";
import { Sound } from "../../engine/sound";
import { writeWav } from "../../formats/wavWriter";
import { base64ToBytes, bytesToBase64, decodeAutomationAudio, maxAutomationBase64 } from "./audio";
import { checkBoolean, checkChoice, checkNumber, checkSampleBudget } from "./validators";

describe("checkNumber", () => {
  it.each([
    [
      "an integer out of range",
      9,
      "channels",
      1,
      8,
      true,
      "channels must be an integer from 1 to 8",
    ],
    [
      "a fraction where an integer is needed",
      8000.5,
      "sample_rate",
      8000,
      192000,
      true,
      "sample_rate must be an integer from 8000 to 192000",
    ],
    ["a numeric text", "1", "start", 0, 2.5, false, "start must be a number from 0 to 2.5"],
    [
      "a missing value",
      undefined,
      "seconds",
      0.001,
      300,
      false,
      "seconds must be a number from 0.001 to 300",
    ],
    ["not a number", Number.NaN, "db", -60, 60, false, "db must be a number from -60 to 60"],
    ["infinity", Infinity, "end", 0, Infinity, false, "end must be a number from 0 to Infinity"],
    ["below the minimum", -0.5, "start", 0, 1, false, "start must be a number from 0 to 1"],
    [
      "a half Nyquist maximum",
      22051,
      "frequency",
      1,
      22050,
      false,
      "frequency must be a number from 1 to 22050",
    ],
  ])("refuses %s", (_case, value, name, min, max, integer, message) => {
    expect(() => checkNumber(value, name, min, max, integer)).toThrow(new Error(message));
  });

  it.each([
    [0, 0, 0, false],
    [1, 1, 8, true],
    [8, 1, 8, true],
    [0.001, 0.001, 300, false],
    [2, 1, 3, true],
  ])("accepts %s from %s to %s", (value, min, max, integer) => {
    expect(checkNumber(value, "x", min, max, integer)).toBe(value);
  });
});

describe("checkChoice, checkBoolean and the sample budget", () => {
  it("compares strictly and lists the allowed values", () => {
    expect(checkChoice(16, [16, 24, 32], "bit_depth")).toBe(16);
    expect(() => checkChoice(8, [16, 24, 32], "bit_depth")).toThrow(
      new Error("Invalid bit_depth; use 16, 24, 32"),
    );
    expect(() => checkChoice("16", [16, 24, 32], "bit_depth")).toThrow("Invalid bit_depth");
    expect(() => checkChoice("toString", ["play", "pause", "stop"], "transport action")).toThrow(
      new Error("Invalid transport action; use play, pause, stop"),
    );
  });

  it("takes booleans only, with a default when absent", () => {
    expect(checkBoolean(undefined, "all")).toBe(false);
    expect(checkBoolean(true, "all")).toBe(true);
    expect(() => checkBoolean(1, "all")).toThrow(new Error("all must be boolean"));
    expect(() => checkBoolean(null, "play_active")).toThrow(
      new Error("play_active must be boolean"),
    );
  });

  it("lets exactly 32 Mi samples pass", () => {
    expect(() => checkSampleBudget(4_194_304, 8)).not.toThrow();
    expect(() => checkSampleBudget(33_554_433, 1)).toThrow(
      new Error("Automation sounds are limited to 128 MiB of decoded samples"),
    );
  });
});

describe("Base64 audio", () => {
  it.each([0, 1, 2, 3, 4, 5, 100_003, 100_004, 100_005])(
    "encodes %i bytes exactly as the standard encoder does",
    (length) => {
      const bytes = new Uint8Array(length).map((_, i) => (i * 131 + 7) & 255);
      const text = bytesToBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      expect(base64ToBytes(text)).toEqual(bytes);
    },
  );

  it("takes texts up to the Base64 length of 64 MiB and refuses longer ones or other values", async () => {
    expect(maxAutomationBase64).toBe(89_478_488);
    let seen = -1;
    const tiny = { sound: Sound.empty(8000, 1), bitDepth: 16 as const, wav: true };
    const decode = async (bytes: Uint8Array) => ((seen = bytes.length), tiny);
    await expect(decodeAutomationAudio({ base64: "A".repeat(89_478_488) }, decode)).resolves.toBe(
      tiny,
    );
    expect(seen).toBe(67_108_866);
    seen = -1;
    for (const base64 of ["A".repeat(89_478_489), undefined, 5, null]) {
      await expect(decodeAutomationAudio({ base64 }, decode)).rejects.toThrow(
        new Error("Provide base64 audio up to 64 MiB"),
      );
    }
    expect(seen).toBe(-1);
    await expect(decodeAutomationAudio({ base64: "not base64!" }, decode)).rejects.toThrow();
  });

  it("holds decoded audio to the sample budget, the budget itself included", async () => {
    // A compressed file can decode to far more samples than its bytes.
    const decodeTo = (frames: number) => async () => ({
      sound: new Sound(8000, Array(8).fill(new Float32Array(frames))),
      bitDepth: 16 as const,
      wav: false,
    });
    const base64 = bytesToBase64(writeWav(Sound.empty(8000, 1), 16));
    const made = await decodeAutomationAudio({ base64 }, decodeTo(4_194_304));
    expect(made.sound.length * made.sound.channelCount).toBe(33_554_432);
    await expect(decodeAutomationAudio({ base64 }, decodeTo(4_194_305))).rejects.toThrow(
      new Error("Automation sounds are limited to 128 MiB of decoded samples"),
    );
  });
});
