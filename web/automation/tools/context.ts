/** What the page tools read of the editor context, typed where the context leaves it open. */
import type { SelectionRange } from "../../engine/history";
import type { AutomationContext } from "../../interface/editor/debugHook";
import type { SoundDocument } from "../../interface/editor/editorState";

/** The comparison controller as the tools use it. */
export interface ToolComparison {
  readonly reference: SoundDocument | null;
  configure(options: { enabled: boolean; index?: number }): void;
  setPlayback(doc: SoundDocument | null, on: boolean): void;
  state(): unknown;
}

export type ToolContext = AutomationContext;

/** The comparison controller, or null when the page has none. */
export function comparisonOf(context: ToolContext): ToolComparison | null {
  const comparison = context.comparison as Partial<ToolComparison> | null;
  if (!comparison || typeof comparison.configure !== "function") return null;
  return comparison as ToolComparison;
}

/** Whether the player is playing. */
export function isPlaying(context: ToolContext): boolean {
  const player = context.player as { readonly playing?: unknown } | null;
  return player?.playing === true;
}

export function selectionLength(sel: SelectionRange): number {
  return sel.end - sel.start;
}

/** An argument's value, or `fallback` when it is not given (null counts as given). */
export function given(
  args: Readonly<Record<string, unknown>>,
  key: string,
  fallback: unknown,
): unknown {
  return args[key] === undefined ? fallback : args[key];
}
