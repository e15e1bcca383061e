/**
 * The page tools, in the order of their table: each checks its arguments against the open
 * documents before it changes anything, acts through the editor context and returns its value.
 */
import type { AutomationEntryContext, PageTool } from "../entry";
import {
  activateSound,
  exportSound,
  importSound,
  newSound,
  openSound,
  prepareClipTool,
} from "./documentTools";
import { channels, edit, effect, generate, history, select } from "./editTools";
import type { ToolPlatform } from "./platform";
import type { ToolContext } from "./context";
import { analyze, compareWaveforms, ffmpegInfo, getState, transport, view } from "./viewTools";

type Tool = (
  args: Record<string, unknown>,
  context: ToolContext,
  platform: ToolPlatform,
) => unknown;

const table: readonly [string, Tool][] = [
  ["get_state", getState],
  ["analyze_sound", analyze],
  ["ffmpeg_info", ffmpegInfo],
  ["prepare_clip", prepareClipTool],
  ["new_sound", newSound],
  ["open_sound", openSound],
  ["import_sound", importSound],
  ["export_sound", exportSound],
  ["activate_sound", activateSound],
  ["compare_waveforms", compareWaveforms],
  ["select", select],
  ["generate", generate],
  ["effect", effect],
  ["edit", edit],
  ["channels", channels],
  ["history", history],
  ["view", view],
  ["transport", transport],
];

/** The eighteen page tools by name, bound to the platform. */
export function createPageTools(platform: ToolPlatform): ReadonlyMap<string, PageTool> {
  return new Map(
    table.map(([name, tool]): [string, PageTool] => [
      name,
      (args: Record<string, unknown>, context: AutomationEntryContext) =>
        tool(args, context, platform),
    ]),
  );
}
