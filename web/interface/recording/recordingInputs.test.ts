import { describe, expect, it } from "vitest";
import { inputOptions, listAudioInputs } from "./recordingInputs";

const device = (deviceId: string, label = "", kind: MediaDeviceKind = "audioinput") => ({
  deviceId,
  label,
  kind,
});

describe("inputOptions", () => {
  it("lists the system default, then the inputs without the platform's default entry", () => {
    expect(
      inputOptions([
        device("default", "Default"),
        device("a1", "USB Mic"),
        device("a2"),
        device("a3"),
      ]),
    ).toEqual([
      { value: "", label: "System default input" },
      { value: "a1", label: "USB Mic" },
      { value: "a2", label: "Audio input 2" },
      { value: "a3", label: "Audio input 3" },
    ]);
  });
});

describe("listAudioInputs", () => {
  it("refuses where the platform cannot list devices", async () => {
    await expect(listAudioInputs(undefined)).rejects.toThrow(
      "Audio input needs the desktop app, HTTPS or localhost.",
    );
  });
});
