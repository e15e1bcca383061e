/**
 * The actions that work through a dialog: generating a tone or silence, amplifying, the
 * measurement summary and clip preparation.
 */
import { analyzeSound, type SoundAnalysis } from "../../engine/analysis";
import { prepareClip } from "../../engine/clipPreparation";
import { selectionOrAll } from "../../engine/documentEdits";
import { makeBandLimitedResample, type OfflineRendering } from "../../engine/resampler";
import type { Sound } from "../../engine/sound";
import { readWav } from "../../formats/wavReader";
import { writeWav } from "../../formats/wavWriter";
import { invokeBytes, isDesktop } from "../../shell";
import { activateDocument, addDocument } from "../editor/documents";
import { readNumberField, runDialog } from "../editor/dialogs";
import {
  analysisDbfsSuffix,
  analysisHeadText,
  analysisLongestRunText,
  analysisNearFullScaleText,
  analysisNoteText,
  analysisPeakText,
  analysisRmsText,
  analysisSelection,
  analysisSilenceText,
  analysisWholeSound,
  clipNameText,
  headroomHintText,
  preparedClipText,
  selectionWord,
  silentHintText,
  soundWord,
} from "./texts";
import { byId } from "../editor/dom";
import { currentDocument, editor, type SoundDocument } from "../editor/editorState";
import { amplify, insertSilence, insertTone } from "./edits";
import { displayName } from "../editor/names";
import { showStatus } from "../editor/status";
import { fill } from "../editor/texts";
import { preparedClipLabel, workingTexts } from "./texts";
import { runStep } from "./longSteps";
import { analysisSize, clipSize } from "./stepSizes";

/** Runs a form dialog for a document; true when it was confirmed and the document is still open,
 * which is then made current. */
async function confirmedFor(
  doc: SoundDocument,
  dialogId: string,
  okId: string,
  prepare?: () => void,
): Promise<boolean> {
  if (!(await runDialog(dialogId, okId, prepare))) return false;
  if (!editor.documents.includes(doc)) return false;
  activateDocument(doc);
  return true;
}

export async function generateToneFromDialog(): Promise<void> {
  const doc = currentDocument();
  if (!(await confirmedFor(doc, "tone-dialog", "tone-ok"))) return;
  const rate = doc.sound.sampleRate;
  await insertTone({
    waveform: byId<HTMLSelectElement>("tone-waveform").value,
    frequency: readNumberField("tone-frequency", 1, rate / 2, 440),
    amplitude: readNumberField("tone-amplitude", 0, 1, 0.8),
    seconds: readNumberField("tone-seconds", 0.001, 3600, 3),
  });
}

export async function generateSilenceFromDialog(): Promise<void> {
  const doc = currentDocument();
  if (!(await confirmedFor(doc, "silence-dialog", "silence-ok"))) return;
  await insertSilence(readNumberField("silence-seconds", 0.001, 3600, 1));
}

/** The amplify dialog's hint: the headroom in dB to one decimal, or that the range is silent. */
export function amplifyHint(peak: number, hasSelection: boolean): string {
  if (!(peak > 0)) return fill(silentHintText, hasSelection ? selectionWord : soundWord);
  return fill(headroomHintText, (-20 * Math.log10(peak)).toFixed(1));
}

export async function amplifyFromDialog(): Promise<void> {
  const doc = currentDocument();
  const sound = doc.sound;
  if (sound.length === 0) return;
  const [start, end] = selectionOrAll(sound, doc.sel);
  const hint = amplifyHint(sound.peak(start, end), doc.sel.end > doc.sel.start);
  const prepare = () => {
    byId("amplify-hint").textContent = hint;
  };
  if (!(await confirmedFor(doc, "amplify-dialog", "amplify-ok", prepare))) return;
  await amplify(readNumberField("amplify-db", -60, 60, 0));
}

function levelText(db: number | null): string {
  return db === null ? analysisSilenceText : db.toFixed(2) + analysisDbfsSuffix;
}

/** The measurement summary, line by line. */
export function analysisSummary(result: SoundAnalysis, isSelection: boolean): string {
  const rate = result.sample_rate;
  const run = result.longest_run;
  return [
    fill(
      analysisHeadText,
      isSelection ? analysisSelection : analysisWholeSound,
      result.seconds.toFixed(3),
      rate,
      result.channels,
    ),
    fill(analysisPeakText, levelText(result.peak_db)),
    fill(analysisRmsText, levelText(result.rms_db)),
    fill(analysisNearFullScaleText, result.threshold, result.near_full_scale_frames),
    fill(analysisLongestRunText, run, ((run / rate) * 1000).toFixed(3)),
    "",
    analysisNoteText,
  ].join("\n");
}

export function analyzeCurrentSound(): unknown {
  return runStep(() => {
    const doc = currentDocument();
    return {
      text: workingTexts.analyze,
      samples: analysisSize(doc.sound, selectionOrAll(doc.sound, doc.sel)),
      run: () => {
        const sound = doc.sound;
        const [start, end] = selectionOrAll(sound, doc.sel);
        const rate = sound.sampleRate;
        const result = analyzeSound(sound, { start: start / rate, end: end / rate });
        byId("analysis-summary").textContent = analysisSummary(result, doc.sel.end > doc.sel.start);
        byId<HTMLDialogElement>("analysis-dialog").showModal();
      },
    };
  });
}

/** Band-limited resampling: the native FFmpeg command on the desktop, offline rendering otherwise. */
const bandLimitedResample = makeBandLimitedResample({
  isDesktop,
  invokeBytes: (command, body, headers) => invokeBytes<ArrayBuffer>(command, body, headers),
  writeWav,
  readWav,
  createOfflineRendering: (channels, length, sampleRate) =>
    new OfflineAudioContext(channels, length, sampleRate) as unknown as OfflineRendering,
});

/** The clip dialog's options, each field as a plain number; the clip pipeline checks them. */
function clipOptions(): Record<string, unknown> {
  const number = (id: string) => Number(byId<HTMLInputElement | HTMLSelectElement>(id).value);
  return {
    at: number("prepare-at"),
    secs: number("prepare-secs"),
    mono: byId<HTMLInputElement>("prepare-mono").checked,
    sample_rate: number("prepare-rate"),
    peak_db: number("prepare-peak"),
    edge: number("prepare-edge"),
    tail: number("prepare-tail"),
  };
}

export async function prepareClipFromDialog(): Promise<void> {
  const doc = currentDocument();
  const sound: Sound = doc.sound;
  const [start, end] = selectionOrAll(sound, doc.sel);
  if (sound.length === 0) return;
  const rate = sound.sampleRate;
  const confirmed = await runDialog("prepare-dialog", "prepare-ok", () => {
    byId<HTMLInputElement>("prepare-at").value = (start / rate).toFixed(6);
    byId<HTMLInputElement>("prepare-secs").value = ((end - start) / rate).toFixed(6);
    byId<HTMLTextAreaElement>("prepare-recipe").value = "";
  });
  if (!confirmed) return;
  const options = clipOptions();
  // The clip comes from the sound as it was when the dialog opened, even if its tab has closed.
  const make = async () => {
    const clip = await prepareClip(sound, options, bandLimitedResample);
    const made = addDocument(clip.sound, {
      name: fill(clipNameText, displayName(doc)),
      bitDepth: 16,
      label: preparedClipLabel,
    });
    made.history.markDirty();
    byId<HTMLTextAreaElement>("prepare-recipe").value = JSON.stringify(clip.recipe, null, 2);
    byId<HTMLDialogElement>("recipe-dialog").showModal();
    showStatus(preparedClipText);
  };
  // The pipeline checks the fields; for the size, a length that is not a number counts as none.
  const frames = Math.min(sound.length, Math.max(0, Math.round(Number(options.secs) * rate) || 0));
  await runStep(
    () => ({ text: workingTexts.prepareClip, samples: clipSize(sound, [0, frames]), run: make }),
    null,
  );
}

/** The action table's entries of this module. */
export const dialogActionHandlers = {
  "generate-tone": generateToneFromDialog,
  "generate-silence": generateSilenceFromDialog,
  amplify: amplifyFromDialog,
  "analyze-sound": analyzeCurrentSound,
  "prepare-clip": prepareClipFromDialog,
} as const;
