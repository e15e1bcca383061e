import { describe, expect, it } from "vitest";
import { formatTime } from "./timeFormat";

describe("formatTime", () => {
  it.each([
    ["zero", 0, 3, "0:00.000"],
    ["minutes and seconds", 75.5, 3, "1:15.500"],
    ["hours without a fraction", 3725, 0, "1:02:05"],
    ["negative with U+2212", -0.25, 3, "\u22120:00.250"],
    ["rounds up into the next minute", 59.9996, 3, "1:00.000"],
    ["one hour", 3600, 3, "1:00:00.000"],
    ["one decimal", 12.34, 1, "0:12.3"],
    ["a half rounds up", 0.0005, 3, "0:00.001"],
    ["padded fraction", 1.05, 3, "0:01.050"],
  ])("%s", (_name, seconds, digits, text) => {
    expect(formatTime(seconds, digits)).toBe(text);
  });

  it("uses no hyphen for negative times", () => {
    expect(formatTime(-61)).toBe("\u22121:01.000");
    expect(formatTime(-61)).not.toContain("-");
  });
});
