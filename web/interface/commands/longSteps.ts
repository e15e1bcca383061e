/**
 * Steps that keep the page busy on a long sound say so first: the status line shows what is being
 * done, the page paints it, and only then does the work run; the step's own message, if it has
 * one, follows, and otherwise the working message goes. Small steps run at once, as they always
 * did.
 *
 * While a step waits for its frame, the page takes nothing new out of turn: later steps and every
 * action of the dispatcher wait until it has started (`afterWaitingSteps`), and the plain editing
 * keys are refused (`stepsWaiting`). The step belongs to the document it was asked for: if that
 * tab was closed meanwhile nothing happens, and if another tab was brought forward it is made
 * current again first.
 */
import { activateDocument } from "../editor/documents";
import { editor, type SoundDocument } from "../editor/editorState";
import { endWorkingStatus, showWorkingStatus } from "../editor/status";

/**
 * Steps that read and write more samples than this (see stepSizes.ts) say what they do before
 * they start. Measured in the desktop window on 1 to 20 minutes of stereo 48 kHz sound, every
 * edit, effect and conversion takes 1.1 to 1.9 ns per sample read or written (copy, delete and
 * trim the least, merging layers and tones the most), so a step of this size keeps the page busy
 * for 0.11 to 0.19 s: anything shorter shows nothing new, anything much longer always says what
 * it does. On stereo 48 kHz this is normalizing about 6 minutes or deleting from about 9 minutes.
 */
export const visibleWorkSamples = 100_000_000;

/** Longest wait, in ms, for the frame that shows the message, should the page draw none. */
const paintWaitLimit = 200;

/** One step as asked for: what it says, how much it does, and the work. */
export interface Step {
  /** The status line's text while the work runs. */
  readonly text: string;
  /** Samples read plus samples written (frames × channels). */
  readonly samples: number;
  /** The work; it may return a promise, and the message stays until that settles. */
  run(): unknown;
}

/** A step that has started, with what its work answered; boxed so a promise is not awaited. */
interface Started {
  readonly result: unknown;
}

/** Steps asked for that have not started their work yet. */
let waiting = 0;
/** Settles once every step asked for so far has started its work. */
let queue: Promise<void> = Promise.resolve();

/** Whether a step is waiting for its message to be painted, or for one that is. */
export function stepsWaiting(): boolean {
  return waiting > 0;
}

/** Settles once every step asked for so far has started its work. */
export function afterWaitingSteps(): Promise<void> {
  return queue;
}

/**
 * Resolves after the page has painted its next frame, or after the wait limit if it paints none;
 * at once when the page is hidden, as nothing would be seen.
 */
function nextPaint(): Promise<void> {
  if (document.visibilityState === "hidden") return Promise.resolve();
  return new Promise((painted) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(limit);
      painted();
    };
    const limit = setTimeout(finish, paintWaitLimit);
    // Animation frames run just before the frame is drawn; a task queued from one runs after it.
    requestAnimationFrame(() => setTimeout(finish, 0));
  });
}

function track(started: Promise<Started>): void {
  waiting++;
  queue = started.then(
    () => {
      waiting--;
    },
    () => {
      waiting--;
    },
  );
}

/** Runs the work and takes its message away once it is done, also when it fails. */
function runAnnounced(step: Step, message: number): Started {
  let result: unknown;
  try {
    result = step.run();
  } catch (error) {
    endWorkingStatus(message);
    throw error;
  }
  if (result instanceof Promise) {
    return { result: result.finally(() => endWorkingStatus(message)) };
  }
  endWorkingStatus(message);
  return { result };
}

/**
 * Makes `doc` current again if another tab was brought forward; false when it was closed, and
 * the step is then dropped.
 */
function resume(doc: SoundDocument | null): boolean {
  if (!doc) return true;
  if (!editor.documents.includes(doc)) return false;
  if (editor.current !== doc) activateDocument(doc);
  return true;
}

async function announceThenRun(step: Step, doc: SoundDocument | null): Promise<Started> {
  const message = showWorkingStatus(step.text);
  await nextPaint();
  if (!resume(doc)) {
    endWorkingStatus(message);
    return { result: undefined };
  }
  return runAnnounced(step, message);
}

/** Plans the step against the page as it is now and runs it, announced when it is large. */
function begin(plan: () => Step | null, doc: SoundDocument | null): Started | Promise<Started> {
  const step = plan();
  if (!step) return { result: undefined };
  if (step.samples <= visibleWorkSamples) return { result: step.run() };
  return announceThenRun(step, doc);
}

/**
 * Runs one step. `plan` looks at the page when the step's turn comes and answers the step, or
 * null when there is nothing to do. The step belongs to `doc` (the current document unless
 * given; null for a step that needs no tab). Answers what the work answered: at once for a step
 * that runs at once, else a promise of it (rejected when planning or the work fails).
 */
export function runStep(
  plan: () => Step | null,
  doc: SoundDocument | null = editor.current,
): unknown {
  const started =
    waiting === 0
      ? begin(plan, doc)
      : queue.then(() => (resume(doc) ? begin(plan, doc) : { result: undefined }));
  if (!(started instanceof Promise)) return started.result;
  track(started);
  return started.then((done) => done.result);
}
