/**
 * Playback and recording wired into the editor: the one player in the editor state, the
 * `stopPlayback` hook, the start-up steps of the volume slider and the recording strip, and the
 * actions `play`, `stop` and `record`. Page thread only.
 */
import { mixLayers } from "../../engine/mix";
import type { Sound } from "../../engine/sound";
import { installActions } from "../commands/actions";
import { captureWorkletUrl } from "../recording/captureWorkletUrl";
import { addDocument } from "../editor/documents";
import { setSelection } from "../editor/documentView";
import { byId } from "../editor/dom";
import { commitEdit } from "../commands/edits";
import { currentDocument, editor, hooks, installHooks, mainView } from "../editor/editorState";
import { createPlayback, type Playback } from "./playback";
import { refreshAll, updateSelectionInfo } from "../editor/readouts";
import { createRecording, type Recording } from "../recording/recording";
import { SoundPlayer } from "./soundPlayer";
import { browserRecorderPlatform } from "../recording/soundRecorder";
import type { StartupParts } from "../editor/startup";
import { errorText, showStatus } from "../editor/status";
import { renderTabs } from "../editor/tabs";

/** The sound to play: the comparison's choice, or else the mix of the current document's layers. */
function playbackSound(): Sound {
  const comparison = editor.comparison;
  if (comparison) return comparison.playbackSound();
  const doc = currentDocument();
  return mixLayers(doc.layers, doc.sound.sampleRate);
}

export interface Transport {
  player: SoundPlayer;
  playback: Playback;
  recording: Recording;
  /**
   * Start-up steps: the recording strip with the actions `play` and `record` and the volume slider
   * (step 2), and the input list (step 10), which also puts the action `stop` into the table:
   * the table's own `stop` (set up in step 6) only stops playback, and this one also ends a take.
   */
  parts: Required<Pick<StartupParts, "setupRecording" | "setupVolume" | "refreshInputs">>;
}

/** Makes the player and the playback and recording operations and hooks them into the editor. */
export function createTransport(): Transport {
  const player = new SoundPlayer();
  const playback = createPlayback({
    state: editor,
    player,
    view: mainView,
    playbackSound,
    comparisonPlayhead: (frame) => editor.comparison?.playhead(frame),
    selection: () => currentDocument().sel,
    currentRate: () => currentDocument().sound.sampleRate,
    setSelection: (sel) => setSelection(sel),
    updateSelectionInfo,
    showStatus,
  });
  const recording = createRecording({
    state: editor,
    view: mainView,
    platform: browserRecorderPlatform(captureWorkletUrl),
    stopPlayback: () => playback.stopPlayback(),
    addDocument: (sound, options) => addDocument(sound, options),
    commitEdit: (label, sound, sel) => commitEdit(label, sound, sel),
    showStatus,
    refreshAll,
    renderTabs,
    updateActionStates: () => hooks.updateActionStates(),
    currentSoundEmpty: () => (editor.current?.sound.length ?? 0) === 0,
  });
  editor.player = player;
  installHooks({ stopPlayback: (pause) => playback.stopPlayback(pause) });
  return {
    player,
    playback,
    recording,
    parts: {
      setupRecording: () => {
        recording.setupRecording();
        installActions({
          play: () => playback.togglePlayback(),
          record: () => recording.startRecording(),
        });
      },
      setupVolume: () => playback.setupVolume(byId<HTMLInputElement>("volume")),
      refreshInputs: () => {
        installActions({
          stop: () => (editor.recorder ? recording.stopRecording() : playback.stopPlayback()),
        });
        recording.updateRecordingStrip();
        recording.refreshInputs().catch((error: unknown) => showStatus(errorText(error)));
      },
    },
  };
}
