/**
 * The editor's playback operations: start (the selection, or from the cursor or a pause to the
 * end), pause, stop, the loop repeat, the volume slider and the playhead that follows the sound.
 * Runs on the page's thread; the editor hands in its state and the operations of other parts.
 */
import type { SelectionRange } from "../../engine/history";
import type { Sound } from "../../engine/sound";
import { byId } from "../editor/dom";
import { choosePlayRange, stopOutcome, volumeGain } from "./playbackRange";
import { checkSoundText, pauseTip, playTip } from "./texts";
import type { SoundPlayer } from "./soundPlayer";
import { formatTime } from "../waveform/timeFormat";

/** The editor state that playback reads and changes. */
export interface PlaybackState {
  loopOn: boolean;
  pausedPosition: number | null;
  /** While a recording runs nothing plays. */
  recorder: unknown;
}

/** What playback needs of the main waveform view. */
export interface PlayheadView {
  playhead: number | null;
  draw(): void;
  reveal(frame: number, follow?: boolean): void;
}

export interface PlaybackDeps {
  state: PlaybackState;
  player: SoundPlayer;
  /** The main view (asked for each time, so that it may be made after playback). */
  view(): PlayheadView;
  /** The sound to play, at the current sound's rate (may throw, e.g. when a mix is too large). */
  playbackSound(): Sound;
  /** Shows or clears the playhead in the comparison view. */
  comparisonPlayhead(frame: number | null): void;
  /** The current document's selection. */
  selection(): SelectionRange;
  /** The current sound's rate, for the time readout. */
  currentRate(): number;
  /** Sets the selection (rounds to whole frames and forgets a paused position). */
  setSelection(sel: SelectionRange): void;
  /** Refreshes the selection readouts. */
  updateSelectionInfo(): void;
  showStatus(text: string): void;
  /** Animation frames; the window's by default. */
  requestFrame?: (callback: () => void) => number;
  cancelFrame?: (id: number) => void;
}

export interface Playback {
  startPlayback(): Promise<void>;
  stopPlayback(pause?: boolean): void;
  /** The action `play` and the Space key: pause while playing, else start. */
  togglePlayback(): Promise<void>;
  followPlayhead(): void;
  /** Sets the volume from the slider now and on every input of it. */
  setupVolume(slider: HTMLInputElement): void;
}

export function createPlayback(deps: PlaybackDeps): Playback {
  const { state, player } = deps;
  const requestFrame = deps.requestFrame ?? ((callback) => requestAnimationFrame(callback));
  const cancelFrame = deps.cancelFrame ?? ((id) => cancelAnimationFrame(id));
  let pendingFrame: number | null = null;

  function hasSelection(): boolean {
    const sel = deps.selection();
    return sel.end > sel.start;
  }

  function showPlaying(playing: boolean): void {
    const button = byId("play-btn");
    button.classList.toggle("playing", playing);
    button.dataset.tip = playing ? pauseTip : playTip;
  }

  function cancelFollow(): void {
    if (pendingFrame !== null) cancelFrame(pendingFrame);
    pendingFrame = null;
  }

  function followPlayhead(): void {
    cancelFollow();
    const step = (): void => {
      pendingFrame = null;
      const position = player.position;
      if (position === null) return;
      const view = deps.view();
      view.playhead = position;
      deps.comparisonPlayhead(position);
      view.reveal(position, true);
      view.draw();
      byId("time-readout").textContent = formatTime(position / deps.currentRate());
      pendingFrame = requestFrame(step);
    };
    pendingFrame = requestFrame(step);
  }

  function stopPlayback(pause = false): void {
    const position = player.position;
    player.stop();
    cancelFollow();
    const view = deps.view();
    view.playhead = null;
    deps.comparisonPlayhead(null);
    view.draw();
    showPlaying(false);
    const outcome = stopOutcome(pause, position, hasSelection());
    if (outcome.cursor !== null) deps.setSelection({ start: outcome.cursor, end: outcome.cursor });
    state.pausedPosition = outcome.pausedPosition;
    deps.updateSelectionInfo();
  }

  async function startPlayback(): Promise<void> {
    if (state.recorder) return;
    const sound = deps.playbackSound();
    if (sound.length === 0) {
      deps.showStatus(checkSoundText);
      return;
    }
    const range = choosePlayRange(sound.length, deps.selection(), state.pausedPosition);
    state.pausedPosition = null;
    const playRange = async (): Promise<void> => {
      if (await player.play(sound, range.start, range.end, onEnd)) followPlayhead();
    };
    // At the end of a pass the loop repeats the range that this start chose, as long as a
    // selection stands; otherwise playback stops and forgets its position.
    const onEnd = (): void => {
      if (state.loopOn && hasSelection()) {
        playRange().catch((error: unknown) => {
          stopPlayback();
          deps.showStatus(error instanceof Error ? error.message : String(error));
        });
      } else {
        stopPlayback();
      }
    };
    try {
      await playRange();
    } finally {
      showPlaying(player.playing);
    }
  }

  async function togglePlayback(): Promise<void> {
    if (player.playing) stopPlayback(true);
    else await startPlayback();
  }

  function setupVolume(slider: HTMLInputElement): void {
    const apply = (): void => player.setVolume(volumeGain(Number(slider.value)));
    apply();
    slider.addEventListener("input", apply);
  }

  return { startPlayback, stopPlayback, togglePlayback, followPlayhead, setupVolume };
}
