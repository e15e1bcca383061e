/**
 * The save rules that need no page: which file a save writes (the remembered one or a new one),
 * in which format, and the one chain on which every save runs after the previous one.
 */
import type { Layer } from "../../engine/layer";
import { isProjectName, isWavName, type SaveFormat } from "../editor/fileNames";
import { defaultLayerName } from "../editor/texts";

/** Exactly one layer, enabled, named "Audio": what a WAV file holds. */
export function isPlainLayerSet(layers: readonly Layer[]): boolean {
  return layers.length === 1 && layers[0].enabled && layers[0].name === defaultLayerName;
}

export interface SavePlanInput {
  /** Save as (and export) always ask for a new file. */
  saveAs: boolean;
  /** The name of the file the document came from or was last saved to; null without one. */
  handleName: string | null;
  layers: readonly Layer[];
  /** The format an export forces. */
  forcedFormat?: SaveFormat;
  /** Whether the document's project file would be within the format's limits. */
  projectFits: boolean;
}

export interface SavePlan {
  reuseHandle: boolean;
  format: SaveFormat;
  /**
   * The file holds only the mix of the layers, as an export's does: the document keeps its file,
   * its name and its saved state.
   */
  mixOnly: boolean;
  /** A project would be too large, so a WAV file is written instead. */
  tooLargeForProject: boolean;
}

/**
 * Save writes a project back to its project file, and WAV back to a WAV file only while the
 * document is one plain layer; everything else asks for a new file, a project unless forced. A
 * document too large for a project asks for a WAV file instead: for one plain layer that file
 * holds all of it and becomes the document's file; of several layers it holds their mix.
 */
export function planSave(input: SavePlanInput): SavePlan {
  const name = input.handleName;
  const plain = isPlainLayerSet(input.layers);
  const reuseHandle =
    !input.saveAs && name !== null && (isProjectName(name) || (isWavName(name) && plain));
  const plan = { reuseHandle, mixOnly: false, tooLargeForProject: false };
  if (input.forcedFormat) return { ...plan, format: input.forcedFormat, mixOnly: true };
  if (reuseHandle && name !== null && isWavName(name)) return { ...plan, format: "wav" };
  if (input.projectFits) return { ...plan, format: "wugs" };
  return { reuseHandle: false, format: "wav", mixOnly: !plain, tooLargeForProject: true };
}

/** Holds the tail of the save chain. */
export interface SaveChainHolder {
  saveChain: Promise<unknown>;
}

/**
 * Queues a save after the one before it. The save is skipped when `stillWanted` answers false by
 * the time its turn comes (its document was closed); a failure never breaks the chain, though the
 * returned promise still carries it.
 */
export function queueSave<T>(
  holder: SaveChainHolder,
  stillWanted: () => boolean,
  save: () => Promise<T>,
): Promise<T | undefined> {
  const run = holder.saveChain.then(() => (stillWanted() ? save() : undefined));
  holder.saveChain = run.catch(() => undefined);
  return run;
}
