import { describe, expect, it } from "vitest";
import { recordingErrorText } from "./recordingErrors";

const named = (name: string, message = "details"): Error =>
  Object.assign(new Error(message), { name });

describe("recordingErrorText", () => {
  it.each([
    [
      named("NotAllowedError"),
      "Microphone access was refused. Allow Wug Sound to use your audio input in the browser or Windows privacy settings.",
    ],
    [
      named("NotFoundError"),
      "No audio input device was found. Connect a microphone or choose another input.",
    ],
    [named("NotReadableError"), "This input is unavailable. Choose another device and try again."],
    [
      named("OverconstrainedError"),
      "This input is unavailable. Choose another device and try again.",
    ],
    [
      new Error("Audio input needs the desktop app, HTTPS or localhost."),
      "Could not record: Audio input needs the desktop app, HTTPS or localhost.",
    ],
    [
      named("AbortError", "Starting the input failed"),
      "Could not record: Starting the input failed",
    ],
    ["device gone", "Could not record: device gone"],
    [named("TypeError", ""), "Could not record: TypeError"],
  ])("%s", (error, text) => {
    expect(recordingErrorText(error)).toBe(text);
  });
});
