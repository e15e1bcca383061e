/** How documents are named on screen. */
import { untitledName } from "./texts";

/** A document's name, or "Untitled" when it has none. */
export function displayName(doc: { name: string }): string {
  return doc.name || untitledName;
}
