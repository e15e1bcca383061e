/**
 * The editor's recording: the input list and its strip, the action `record` that records a take
 * into a new tab with a live view, and stopping a take. Runs on the page's thread; the editor
 * hands in its state and the operations of other parts.
 */
import type { SelectionRange } from "../../engine/history";
import { Sound } from "../../engine/sound";
import { byId } from "../editor/dom";
import { LivePeaks } from "../waveform/livePeaks";
import { recordingErrorText } from "./recordingErrors";
import { inputOptions, listAudioInputs } from "./recordingInputs";
import {
  needsSecureInputText,
  openingInputText,
  recordAudioLabel,
  recordingNamePrefix,
  recordingReadyText,
  recordingStatusText,
  recordingTickerPrefix,
  recordingTickerSuffix,
} from "./texts";
import type { RecorderDataCallback, RecorderPlatform } from "./soundRecorder";
import { SoundRecorder } from "./soundRecorder";
import { channelsText } from "../editor/readouts";
import { hzSuffix } from "../editor/texts";
import { newRecordingLabel } from "./texts";
import { formatTime } from "../waveform/timeFormat";
import type { LivePeaksView } from "../waveform/waveformView";

/** The editor state that recording reads and changes. */
export interface RecordingState {
  recorder: { readonly duration: number } | null;
  recordingCount: number;
}

/** What recording needs of the main waveform view. */
export interface RecordingView {
  beginRecording(peaks: LivePeaksView): void;
  updateRecording(): void;
  endRecording(): void;
}

export interface RecordingDeps {
  state: RecordingState;
  /** The main view (asked for each time, so that it may be made after recording). */
  view(): RecordingView;
  platform: RecorderPlatform;
  stopPlayback(): void;
  /** Adds a document and makes it current. */
  addDocument(sound: Sound, options: { name: string; label: string }): unknown;
  /** Commits a new sound of the current document as one history step. */
  commitEdit(label: string, sound: Sound, sel: SelectionRange): void;
  showStatus(text: string): void;
  refreshAll(): void;
  renderTabs(): void;
  updateActionStates(): void;
  /** Whether the current document's active sound has no frames. */
  currentSoundEmpty(): boolean;
}

export interface Recording {
  /** The action `record`: records one take into a new tab; settles when the take is done. */
  startRecording(): Promise<void>;
  /** Asks the take in progress to end (the action `stop` and Space while recording). */
  stopRecording(): void;
  refreshInputs(): Promise<void>;
  updateRecordingStrip(text?: string): void;
  /** Wires the strip's refresh button and follows device changes. */
  setupRecording(): void;
}

/** How often the strip's duration is updated while recording, in ms. */
const tickerInterval = 100;

export function createRecording(deps: RecordingDeps): Recording {
  const { state } = deps;
  let current: SoundRecorder | null = null;

  function isRecording(): boolean {
    return state.recorder !== null;
  }

  async function refreshInputs(): Promise<void> {
    const select = byId<HTMLSelectElement>("record-input");
    const remembered = select.value;
    try {
      const options = inputOptions(await listAudioInputs(deps.platform.mediaDevices));
      select.replaceChildren(
        ...options.map(({ value, label }) => {
          const option = document.createElement("option");
          option.value = value;
          option.textContent = label;
          return option;
        }),
      );
      select.value = options.some((option) => option.value === remembered) ? remembered : "";
    } catch (error) {
      deps.showStatus(recordingErrorText(error));
    }
  }

  /** Asks for any input (which makes the labels readable), lists the inputs, lets the input go. */
  async function askForInputs(): Promise<void> {
    try {
      const media = deps.platform.mediaDevices;
      if (!media?.getUserMedia) throw new Error(needsSecureInputText);
      const stream = await media.getUserMedia({ audio: true });
      await refreshInputs();
      for (const track of stream.getTracks()) track.stop();
    } catch (error) {
      deps.showStatus(recordingErrorText(error));
    }
  }

  function updateRecordingStrip(text = ""): void {
    const recording = isRecording();
    for (const id of ["record-btn", "record-input", "record-inputs"]) {
      byId<HTMLButtonElement>(id).disabled = recording;
    }
    byId("record-status").textContent = text;
    const button = byId("record-btn");
    button.classList.toggle("recording", recording);
    button.setAttribute("aria-pressed", String(recording));
    deps.renderTabs();
    deps.updateActionStates();
    const noPlay = recording || deps.currentSoundEmpty();
    for (const control of document.querySelectorAll<HTMLButtonElement>('[data-action="play"]')) {
      control.disabled = noPlay;
    }
  }

  function showTakeInfo(recorder: SoundRecorder, rate: number, channelCount: number): void {
    const duration = formatTime(recorder.duration);
    byId("time-readout").textContent = duration;
    byId("info-length").textContent = duration;
    byId("info-rate").textContent = rate.toLocaleString() + hzSuffix;
    byId("info-channels").textContent = channelsText(channelCount);
  }

  function openTake(take: Sound): void {
    state.recordingCount++;
    deps.addDocument(Sound.empty(take.sampleRate, take.channelCount), {
      name: recordingNamePrefix + String(state.recordingCount),
      label: newRecordingLabel,
    });
    deps.commitEdit(recordAudioLabel, take, { start: 0, end: take.length });
    deps.showStatus(recordingReadyText);
  }

  async function startRecording(): Promise<void> {
    if (isRecording()) return;
    deps.stopPlayback();
    let peaks: LivePeaks | null = null;
    const onData: RecorderDataCallback = (channels, rate) => {
      if (!peaks) {
        peaks = new LivePeaks(rate);
        peaks.append(channels);
        deps.view().beginRecording(peaks);
      } else {
        peaks.append(channels);
        deps.view().updateRecording();
      }
      showTakeInfo(recorder, rate, peaks.channelCount);
    };
    const recorder = new SoundRecorder(onData, deps.platform);
    current = recorder;
    state.recorder = recorder;
    let ticker: ReturnType<typeof setInterval> | undefined;
    try {
      updateRecordingStrip(openingInputText);
      const { sound } = await recorder.start(byId<HTMLSelectElement>("record-input").value);
      updateRecordingStrip(recordingStatusText);
      ticker = setInterval(() => {
        byId("record-status").textContent =
          recordingTickerPrefix + formatTime(recorder.duration) + recordingTickerSuffix;
      }, tickerInterval);
      void refreshInputs();
      const take = await sound;
      deps.view().endRecording();
      if (take.length > 0) openTake(take);
      if (recorder.warning) deps.showStatus(recorder.warning);
    } catch (error) {
      deps.showStatus(recordingErrorText(error));
    } finally {
      clearInterval(ticker);
      deps.view().endRecording();
      current = null;
      state.recorder = null;
      updateRecordingStrip();
      deps.refreshAll();
    }
  }

  function stopRecording(): void {
    current?.stop();
  }

  function setupRecording(): void {
    byId("record-inputs").addEventListener("click", () => void askForInputs());
    // Leaving the page ends a take, as Stop would.
    window.addEventListener("pagehide", stopRecording);
    deps.platform.mediaDevices?.addEventListener?.("devicechange", () => {
      if (!isRecording()) void refreshInputs();
    });
  }

  return { startRecording, stopRecording, refreshInputs, updateRecordingStrip, setupRecording };
}
