/**
 * The start-up step that makes the comparison controller over the main view, hands it the
 * editor's documents, recording state, playback stop, tab switch and layer mix, and puts the
 * action `compare-waveforms` into the action table.
 */
import { mixLayers } from "../../engine/mix";
import { installActions } from "../commands/actions";
import { ComparisonView } from "./comparisonView";
import { activateDocument } from "../editor/documents";
import { editor, hooks, isRecording } from "../editor/editorState";
import type { StartupParts } from "../editor/startup";
import type { WaveformView } from "../waveform/waveformView";

export function createComparison(main: WaveformView): ComparisonView {
  const comparison = new ComparisonView(
    {
      current: () => editor.current,
      documents: () => editor.documents,
      recording: isRecording,
      // Playback installs this hook when it starts; until then nothing plays and there is nothing to stop.
      stop: () => hooks.stopPlayback(),
      activate: activateDocument,
      mix: (doc, rate) => mixLayers(doc.layers, rate),
    },
    main,
  );
  installActions({
    "compare-waveforms": () => comparison.configure({ enabled: !comparison.enabled }),
  });
  return comparison;
}

export const comparisonParts: Pick<StartupParts, "createComparison"> = { createComparison };
