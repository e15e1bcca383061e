/** The messages shown for audio input errors. */
import {
  accessRefusedText,
  couldNotRecordPrefix,
  inputUnavailableText,
  noInputText,
} from "./texts";

function errorName(error: unknown): string {
  if (typeof error !== "object" || error === null) return "";
  const name = (error as { name?: unknown }).name;
  return typeof name === "string" ? name : "";
}

/** The status text for an error from opening or listing audio inputs. */
export function recordingErrorText(error: unknown): string {
  switch (errorName(error)) {
    case "NotAllowedError":
      return accessRefusedText;
    case "NotFoundError":
      return noInputText;
    case "NotReadableError":
    case "OverconstrainedError":
      return inputUnavailableText;
  }
  const message =
    typeof error === "object" && error !== null
      ? (error as { message?: unknown }).message
      : undefined;
  return (
    couldNotRecordPrefix + (typeof message === "string" && message !== "" ? message : String(error))
  );
}
