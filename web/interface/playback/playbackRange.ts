/** The arithmetic of playback: which frames play, where the playhead is, what a pause keeps. */
import type { SelectionRange } from "../../engine/history";

export interface FrameRange {
  start: number;
  /** Exclusive. */
  end: number;
}

/**
 * The frame reached after `elapsed` seconds of playing `range` at `rate` frames per second:
 * fractional, never before the start (a clock that has not moved yet) nor past the end.
 */
export function playedPosition(range: FrameRange, elapsed: number, rate: number): number {
  return Math.min(range.end, range.start + Math.max(0, elapsed) * rate);
}

/**
 * The range that a play starts with, in a sound of `length` frames: a selection plays up to its
 * end (never past the sound's end); a cursor plays from where a pause left off, else from the
 * cursor, to the end. A start at or past the end plays the whole sound instead.
 */
export function choosePlayRange(
  length: number,
  sel: SelectionRange,
  pausedPosition: number | null,
): FrameRange {
  const range =
    sel.end > sel.start
      ? { start: sel.start, end: Math.min(sel.end, length) }
      : { start: pausedPosition ?? sel.start, end: length };
  return range.start >= length ? { start: 0, end: length } : range;
}

/** The whole frames that a range copies: a fractional start or end counts as the frame below. */
export function wholeFrames(range: FrameRange): { first: number; count: number } {
  const first = Math.floor(range.start);
  return { first, count: Math.max(0, Math.floor(range.end) - first) };
}

export interface StopOutcome {
  /** Where to put the cursor, or null to leave the selection alone. */
  cursor: number | null;
  /** The position a later play resumes from, or null. */
  pausedPosition: number | null;
}

/**
 * What a stop leaves behind. Only a pause without a selection keeps the position: the cursor moves
 * there and the next play resumes from the exact (fractional) frame; anything else forgets it.
 */
export function stopOutcome(
  pause: boolean,
  position: number | null,
  selected: boolean,
): StopOutcome {
  const keep = pause && !selected;
  return { cursor: keep ? position : null, pausedPosition: keep ? position : null };
}

/** The linear gain of a volume slider value from 0 to 100: the square of its fraction. */
export function volumeGain(sliderValue: number): number {
  const fraction = Math.min(100, Math.max(0, Number.isFinite(sliderValue) ? sliderValue : 0)) / 100;
  return fraction * fraction;
}
