/**
 * The waveform view's layout maths: zoom limits, the scrolling scale, the time ruler and the
 * zoom readouts. Free functions over plain numbers; the view class only draws what they give.
 */
import { formatTime } from "./timeFormat";
import {
  channelNameLeft,
  channelNamePrefix,
  channelNameRight,
  inViewSuffix,
  millisecondsUnit,
  monoText,
  secondsUnit,
} from "./texts";

/** Height of the time ruler along the top, in CSS px. */
export const rulerHeight = 26;
/** The timeline ends this many px before the right edge at the fit and at the last scroll position. */
export const endMargin = 40;
/** The closest zoom: 64 px per frame. */
export const minSpp = 1 / 64;
/** The fit is never closer than 32 px per frame. */
export const closestFitSpp = 1 / 32;
/** Samples per pixel before the first layout and for an empty timeline. */
export const defaultSpp = 64;
/** Browsers misbehave with scroll widths of tens of millions of px; wider timelines scroll through a scaled copy. */
export const maxScrollPx = 8_000_000;
/** Padding between a lane's edge and its waveform, in px. */
export const lanePadding = 4;
/** Margin that `reveal` keeps between a frame and the view's edges, and that zoom-to-selection leaves, in px. */
export const revealMarginPx = 20;

/** Ruler steps in seconds; the major step is the first that puts ticks at least 90 px apart. */
export const rulerSteps: readonly number[] = [
  0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900,
  1800, 3600,
];
const minMajorTickPx = 90;

/** Length of the shown timeline in frames. */
export function timelineFrames(
  soundLength: number | null,
  timelineDuration: number | null,
  sampleRate: number | null,
  recording: boolean,
): number {
  const own = soundLength ?? 0;
  if (recording) return own;
  return Math.max(own, (timelineDuration ?? 0) * (sampleRate ?? 44100));
}

export function fitSpp(timeline: number, width: number): number {
  return timeline === 0 ? defaultSpp : timeline / Math.max(1, width - endMargin);
}

export function maxSppFor(timeline: number, width: number): number {
  return Math.max(closestFitSpp, fitSpp(timeline, width));
}

export function clampSpp(spp: number, maxSpp: number): number {
  return Math.min(maxSpp, Math.max(minSpp, spp));
}

export function contentPx(timeline: number, spp: number): number {
  return timeline / spp + endMargin;
}

export function scrollScale(content: number): number {
  return Math.min(1, maxScrollPx / content);
}

/** The scroll container's scroll width: never narrower than the view. */
export function spacerWidth(width: number, timeline: number, spp: number): number {
  const content = contentPx(timeline, spp);
  return Math.max(width, Math.ceil(content * scrollScale(content)));
}

/** The left edge's frame limited so that the timeline ends no further left than 40 px before the right edge. */
export function clampViewStart(
  frame: number,
  timeline: number,
  width: number,
  spp: number,
): number {
  const last = Math.max(0, timeline - (width - endMargin) * spp);
  if (!(frame > 0)) return 0;
  return frame < last ? frame : last;
}

/** How the stage's scroll offsets map onto view starts. */
export interface ScrollMapping {
  spp: number;
  /** `scrollScale` of the content width. */
  scale: number;
  /** The largest view start (`clampViewStart`'s limit). */
  lastStart: number;
  /** The largest scroll offset: the spacer's width less the view's. */
  lastOffset: number;
}

export function scrollMapping(timeline: number, width: number, spp: number): ScrollMapping {
  const scale = scrollScale(contentPx(timeline, spp));
  return {
    spp,
    scale,
    lastStart: Math.max(0, timeline - (width - endMargin) * spp),
    lastOffset: Math.max(0, spacerWidth(width, timeline, spp) - width),
  };
}

/**
 * The scroll offset that shows `viewStart` at the left edge. Unscaled, one px of scrolling is
 * `spp` frames. Scaled, the scroll range maps linearly onto the range of view starts, so that the
 * end of the scroll bar still reaches the end of the timeline.
 */
export function scrollOffsetFor(viewStart: number, m: ScrollMapping): number {
  if (m.scale >= 1) return Math.round(viewStart / m.spp);
  return m.lastStart > 0 ? Math.round((viewStart / m.lastStart) * m.lastOffset) : 0;
}

/** The left edge's frame for a scroll offset. */
export function viewStartForOffset(offset: number, m: ScrollMapping): number {
  if (m.scale >= 1) return offset * m.spp;
  return m.lastOffset > 0 ? (offset / m.lastOffset) * m.lastStart : 0;
}

/** Where the view must start so that the frame under anchorX stays there after zooming. */
export function anchoredViewStart(
  viewStart: number,
  oldSpp: number,
  newSpp: number,
  anchorX: number,
): number {
  const anchored = viewStart + anchorX * oldSpp;
  return anchored - anchorX * newSpp;
}

/** The end of the selection that stays put when Shift+click at frame n extends it. */
export function extendAnchor(n: number, sel: { start: number; end: number }): number {
  return Math.abs(n - sel.start) < Math.abs(n - sel.end) ? sel.end : sel.start;
}

/** The view start that shows `frame`, or null when it is already well inside the view. */
export function revealStart(
  frame: number,
  viewStart: number,
  spp: number,
  width: number,
  follow: boolean,
): number | null {
  const margin = revealMarginPx * spp;
  const visible = width * spp;
  if (frame >= viewStart + margin && frame <= viewStart + visible - margin) return null;
  return follow ? frame - margin : frame - visible / 2;
}

/** How far the pointer is beyond the canvas's left (negative) or right (positive) edge, 0 inside. */
export function edgeOvershoot(clientX: number, left: number, right: number): number {
  if (clientX < left) return clientX - left;
  if (clientX > right) return clientX - right;
  return 0;
}

export interface RulerTick {
  x: number;
  major: boolean;
  /** The label of a major tick. */
  label: string | null;
}

/** The ticks of the time ruler over a view of `width` px starting at frame `viewStart`. */
export function rulerTicks(
  viewStart: number,
  spp: number,
  sampleRate: number,
  width: number,
): RulerTick[] {
  const secondsPerPx = spp / sampleRate;
  const major = rulerSteps.find((step) => step / secondsPerPx >= minMajorTickPx) ?? 3600;
  const minor = major / 5;
  const digits = major >= 1 ? 0 : major >= 0.1 ? 1 : major >= 0.01 ? 2 : 3;
  const left = viewStart / sampleRate;
  const right = (viewStart + width * spp) / sampleRate;
  const ticks: RulerTick[] = [];
  const first = Math.floor(left / minor);
  for (let i = first; i * minor <= right; i++) {
    const time = i * minor;
    const x = Math.round((time * sampleRate - viewStart) / spp);
    const ratio = time / major;
    const isMajor = Math.abs(ratio - Math.round(ratio)) < 0.000001;
    ticks.push({
      x,
      major: isMajor,
      label: isMajor ? formatTime(Math.round(ratio) * major, digits) : null,
    });
  }
  return ticks;
}

/** The channel name shown in a lane. */
export function channelName(index: number, count: number): string {
  if (count === 1) return monoText;
  if (count === 2) return index === 0 ? channelNameLeft : channelNameRight;
  return `${channelNamePrefix}${index + 1}`;
}

/** The zoom slider's position, 0 (widest) to 1000 (closest). */
export function sliderPosition(spp: number, maxSpp: number): number {
  const span = Math.log(maxSpp / minSpp);
  const e = span > 0 ? Math.log(maxSpp / spp) / span : 0;
  return Math.round(1000 * Math.min(1, Math.max(0, e)));
}

/** The samples per pixel that a slider position asks for. */
export function sliderSpp(position: number, maxSpp: number): number {
  return maxSpp * (minSpp / maxSpp) ** (position / 1000);
}

/** The zoom readout: the seconds in view, e.g. "9.5 s in view" or "0.5 ms in view". */
export function zoomReadout(seconds: number): string {
  if (seconds >= 1) return `${seconds.toFixed(seconds >= 10 ? 0 : 1)}${secondsUnit}${inViewSuffix}`;
  const ms = seconds * 1000;
  return `${ms.toFixed(seconds >= 0.01 ? 0 : 1)}${millisecondsUnit}${inViewSuffix}`;
}
