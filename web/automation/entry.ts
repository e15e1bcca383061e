// The page's automation entry, window.__wugsoundAutomation: `call` runs one named page tool
// against the open documents and resolves to a reply object; `run` is what the native side
// evaluates for an agent's tool call, and it sends the reply back with `automation_reply`.
// Tool calls run strictly one at a time on a single queue.
import { invoke, isDesktop } from "../shell";
import type { AutomationContext } from "../interface/editor/debugHook";

/** The reply of one call: the tool's value, or the failure's message. */
export type AutomationReply = { ok: true; value: unknown } | { ok: false; error: string };

/** One page tool: its arguments (already an object) and the editor context. */
export type PageTool = (args: Record<string, unknown>, context: AutomationEntryContext) => unknown;

/** What the entry needs of the editor: the interface's context, the page tools, and the two
 * facts of the recording/dialog guard (taken from the editor and the page when not given). */
export interface AutomationEntryContext extends AutomationContext {
  readonly tools?: ReadonlyMap<string, PageTool>;
  recording?(): boolean;
  dialogOpen?(): boolean;
}

export interface AutomationEntry {
  call(name: string, args?: unknown): Promise<AutomationReply>;
  run(id: number, name: string, args?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __wugsoundAutomation?: AutomationEntry;
  }
}

export const unknownCommandText = "Unknown command: ";
export const argumentsObjectText = "Arguments must be an object";
export const busyEditorText = "Finish recording or close the open dialog before automating edits";

/** Tools that only read, and so run while recording or while a dialog is open. */
const unguardedTools: ReadonlySet<string> = new Set([
  "get_state",
  "export_sound",
  "analyze_sound",
  "ffmpeg_info",
]);

function messageOf(thrown: unknown): string {
  if (thrown instanceof Error) return thrown.message;
  if (typeof thrown === "object" && thrown !== null && "message" in thrown) {
    return String((thrown as { message: unknown }).message);
  }
  return String(thrown);
}

function isArgumentObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function anyDialogOpen(): boolean {
  return typeof document !== "undefined" && document.querySelector("dialog[open]") !== null;
}

/** Builds the entry over the context without installing it. */
export function createAutomationEntry(context: AutomationEntryContext): AutomationEntry {
  const tools = context.tools ?? new Map<string, PageTool>();
  const recording = (): boolean =>
    context.recording ? context.recording() : context.recorder != null;
  const dialogOpen = (): boolean => (context.dialogOpen ? context.dialogOpen() : anyDialogOpen());
  let queue: Promise<unknown> = Promise.resolve();

  async function perform(name: string, args: unknown): Promise<unknown> {
    const tool = tools.get(name);
    if (typeof name !== "string" || !tools.has(name) || !tool)
      throw new Error(unknownCommandText + String(name));
    if (!isArgumentObject(args)) throw new Error(argumentsObjectText);
    if (!unguardedTools.has(name) && (recording() || dialogOpen())) throw new Error(busyEditorText);
    return await tool(args, context);
  }

  function call(name: string, args: unknown = {}): Promise<AutomationReply> {
    const turn = queue.then(
      () => perform(name, args),
      () => perform(name, args),
    );
    // The queue moves on whatever the outcome.
    queue = turn.catch(() => undefined);
    return turn.then(
      (value): AutomationReply => ({ ok: true, value }),
      (thrown: unknown): AutomationReply => ({ ok: false, error: messageOf(thrown) }),
    );
  }

  async function run(id: number, name: string, args?: unknown): Promise<void> {
    const reply = await call(name, args);
    try {
      await invoke("automation_reply", { id, reply });
    } catch {
      // A lost reply ends the native call with its time-out.
    }
  }

  return { call, run };
}

/** Installs window.__wugsoundAutomation and, in the desktop window, tells the native side that
 * the entry is ready. */
export function installAutomation(context: AutomationEntryContext): Pick<AutomationEntry, "call"> {
  const entry = createAutomationEntry(context);
  window.__wugsoundAutomation = { call: entry.call, run: entry.run };
  if (isDesktop) {
    invoke("automation_ready").catch((error: unknown) => console.error("automation ready", error));
  }
  return { call: entry.call };
}
