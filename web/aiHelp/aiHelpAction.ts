/**
 * The action `ai-help`: fetches the agent-connection dialog's script and style sheet on first use
 * and opens the dialog. A failed fetch is tried again on the next use.
 */
import { installActions } from "../interface/commands/actions";

let loading: Promise<typeof import("./aiHelp")> | null = null;

export async function openAIHelp(): Promise<void> {
  loading ??= import("./aiHelp");
  try {
    (await loading).showAIHelp();
  } catch (error) {
    loading = null;
    throw error;
  }
}

/** Puts the action into the action table. */
export function installAIHelpAction(): void {
  installActions({ "ai-help": openAIHelp });
}
