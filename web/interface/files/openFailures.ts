/** The files of one batch of opens that could not be opened, told together when the batch ends. */
import { errorText } from "../editor/status";
import { fill } from "../editor/texts";
import { couldNotOpenText, openFailureSeparator } from "./texts";

/** A file that could not be opened, by name, and the error that stopped it. */
export interface OpenFailure {
  name: string;
  error: unknown;
}

/** Every failure as "Could not open {name}: {reason}", in the batch's order. */
export function openFailuresText(failures: readonly OpenFailure[]): string {
  return failures
    .map(({ name, error }) => fill(couldNotOpenText, name, errorText(error)))
    .join(openFailureSeparator);
}
