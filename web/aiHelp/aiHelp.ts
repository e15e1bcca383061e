/** The agent-connection dialog's own script, loaded on first use together with its style sheet. */
import { invoke, isDesktop } from "../shell";
import { createAIHelpDialog, type AIHelpDialog } from "./aiHelpDialog";
import "./aiHelp.css";

let made: AIHelpDialog | null = null;

/** Opens the dialog, building it on the first call. */
export function showAIHelp(): void {
  made ??= createAIHelpDialog({
    isDesktop,
    invoke: (command, args) => invoke(command, args),
    writeClipboard: async (text) => {
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(text);
    },
  });
  made.show();
}
