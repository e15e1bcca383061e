/** The start-up step that installs the agent entry with the page tools. */
import type { AutomationContext } from "../interface/editor/debugHook";
import { decodeSoundBytes } from "../interface/editor/soundDecoding";
import type { StartupParts } from "../interface/editor/startup";
import { installAutomation, type AutomationEntryContext } from "./entry";
import { createPageTools } from "./tools/pageTools";
import { pageToolPlatform } from "./tools/pagePlatform";

/** The editor context plus the tools; the context's accessors stay live. */
function withTools(context: AutomationContext): AutomationEntryContext {
  const tools = createPageTools(
    pageToolPlatform((bytes, limit) => decodeSoundBytes(bytes, undefined, limit)),
  );
  return Object.create(context, { tools: { value: tools } }) as AutomationEntryContext;
}

export const automationParts: Pick<StartupParts, "installAutomation"> = {
  installAutomation: (context) => installAutomation(withTools(context)),
};
