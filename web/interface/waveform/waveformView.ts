/**
 * Draws one sound on a canvas: the time ruler and one lane per channel, with the selection, the
 * cursor, the playhead and, while recording, the growing take. Owns the horizontal position and
 * zoom, pans through the stage's native scroll bar, zooms with Ctrl/Cmd+wheel and turns pointer
 * gestures into selections. Used from the page's single thread.
 */
import type { Sound } from "../../engine/sound";
import { blockFrames, rangeExtremes, type Extremes } from "../../engine/blockPeaks";
import { formatTime } from "./timeFormat";
import { emptyViewText, recordingLabelPrefix, waveformFont } from "./texts";
import {
  anchoredViewStart,
  channelName,
  clampSpp,
  clampViewStart,
  contentPx,
  defaultSpp,
  edgeOvershoot,
  endMargin,
  extendAnchor,
  fitSpp,
  lanePadding,
  maxSppFor,
  minSpp,
  revealMarginPx,
  revealStart,
  rulerHeight,
  rulerTicks,
  scrollMapping,
  scrollOffsetFor,
  scrollScale,
  spacerWidth,
  timelineFrames,
  viewStartForOffset,
} from "./waveformGeometry";

/** The zoom and scroll of a view, as a document keeps them while it is not shown. */
export interface ViewPosition {
  spp: number;
  fitted: boolean;
  viewStart: number;
}

export interface Selection {
  start: number;
  end: number;
}

/** Live peaks of a take being recorded: one min and max per 256 frames and channel. */
export interface LivePeaksView {
  readonly sampleRate: number;
  readonly length: number;
  readonly channelCount: number;
  readonly channels: readonly {
    readonly min: ArrayLike<number>;
    readonly max: ArrayLike<number>;
  }[];
}

/** What the view shows: a sound or the live peaks of a take. */
type Shown = Pick<Sound, "sampleRate" | "length" | "channelCount">;

const colorProperties = {
  lane: "--wf-lane",
  laneSel: "--wf-lane-sel",
  laneLine: "--wf-lane-line",
  wave: "--wf-wave",
  waveSel: "--wf-wave-sel",
  cursor: "--wf-cursor",
  playhead: "--wf-playhead",
  recordhead: "--wf-recordhead",
  ruler: "--wf-ruler",
  text: "--wf-text",
  textDim: "--wf-text-dim",
} as const;

export type WaveformColors = Record<keyof typeof colorProperties, string>;

/** The colour table from the page's custom properties; a missing or empty one is "#888". */
export function readColors(element: Element = document.documentElement): WaveformColors {
  const style = getComputedStyle(element);
  const colors = {} as WaveformColors;
  for (const [key, property] of Object.entries(colorProperties)) {
    colors[key as keyof WaveformColors] = style.getPropertyValue(property).trim() || "#888";
  }
  return colors;
}

export interface WaveformViewOptions {
  stage: HTMLElement;
  spacer: HTMLElement;
  canvas: HTMLCanvasElement;
  interactive?: boolean;
}

export class WaveformView {
  sound: Sound | null = null;
  recording: LivePeaksView | null = null;
  sel: Selection = { start: 0, end: 0 };
  playhead: number | null = null;
  spp = defaultSpp;
  fitted = true;
  viewStart = 0;
  timelineDuration: number | null = null;
  onSelect: ((sel: Selection, info: { final: boolean }) => void) | null = null;
  onView: (() => void) | null = null;
  readonly stage: HTMLElement;
  readonly spacer: HTMLElement;
  readonly canvas: HTMLCanvasElement;
  /** Null when the canvas cannot draw (no 2D context): the view then keeps its state but paints nothing. */
  readonly ctx: CanvasRenderingContext2D | null;
  readonly colors: WaveformColors;
  readonly interactive: boolean;
  expectedScroll = 0;
  frame = 0;
  recordingView: ViewPosition | null = null;
  private readonly extremes: Extremes = { min: 0, max: 0 };
  private readonly disposers: (() => void)[] = [];

  constructor(options: WaveformViewOptions) {
    this.stage = options.stage;
    this.spacer = options.spacer;
    this.canvas = options.canvas;
    this.interactive = options.interactive ?? true;
    this.ctx = this.canvas.getContext("2d");
    this.colors = readColors();
    this.listen(this.stage, "scroll", () => this.fromScroll());
    this.listen(this.stage, "wheel", (event) => this.wheel(event as WheelEvent), {
      passive: false,
    });
    if (this.interactive) {
      this.listen(this.canvas, "pointerdown", (event) => this.pointerDown(event as PointerEvent));
      this.listen(this.canvas, "dblclick", () => this.select(0, this.sound?.length ?? 0, true));
    }
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => this.layout());
      observer.observe(this.stage);
      this.disposers.push(() => observer.disconnect());
    }
  }

  /** Drops the view's listeners and its pending repaint. */
  dispose(): void {
    for (const dispose of this.disposers.splice(0)) dispose();
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  // Derived values.

  get width(): number {
    return this.stage.clientWidth;
  }

  get displaySound(): Shown | null {
    return this.recording ?? this.sound;
  }

  get timelineLength(): number {
    const shown = this.displaySound;
    return timelineFrames(
      shown ? shown.length : null,
      this.timelineDuration,
      shown ? shown.sampleRate : null,
      this.recording !== null,
    );
  }

  get visibleSamples(): number {
    return this.width * this.spp;
  }

  get fitSpp(): number {
    return fitSpp(this.timelineLength, this.width);
  }

  get maxSpp(): number {
    return maxSppFor(this.timelineLength, this.width);
  }

  get contentPx(): number {
    return contentPx(this.timelineLength, this.spp);
  }

  get scrollScale(): number {
    return scrollScale(this.contentPx);
  }

  private get scrollMapping() {
    return scrollMapping(this.timelineLength, this.width, this.spp);
  }

  private get dpr(): number {
    return (typeof window !== "undefined" && window.devicePixelRatio) || 1;
  }

  // Showing sounds.

  setSound(sound: Sound | null): void {
    this.sound = sound;
    this.spp = Math.min(this.spp, this.maxSpp);
    this.layout();
  }

  beginRecording(peaks: LivePeaksView): void {
    this.recordingView = { spp: this.spp, fitted: this.fitted, viewStart: this.viewStart };
    this.recording = peaks;
    this.fitted = false;
    this.updateRecording();
  }

  updateRecording(): void {
    const take = this.recording;
    if (!take) return;
    this.spp = (take.sampleRate * 10) / Math.max(1, this.width - endMargin);
    this.layout();
    this.scrollTo(Math.max(0, take.length - (this.width - endMargin) * this.spp));
  }

  endRecording(): void {
    this.recording = null;
    const saved = this.recordingView;
    this.recordingView = null;
    if (saved) {
      this.spp = saved.spp;
      this.fitted = saved.fitted;
      this.viewStart = saved.viewStart;
    }
    this.layout();
  }

  // Positions.

  xOf(frame: number): number {
    return (frame - this.viewStart) / this.spp;
  }

  sampleAt(clientX: number): number {
    if (!this.sound) return 0;
    const left = this.canvas.getBoundingClientRect().left;
    return this.sound.clamp(this.viewStart + (clientX - left) * this.spp);
  }

  // Layout, scrolling and zooming.

  layout(): void {
    if (this.fitted) {
      this.spp = this.maxSpp;
      this.viewStart = 0;
    }
    const width = this.width;
    const height = this.stage.clientHeight;
    this.spacer.style.width = `${spacerWidth(width, this.timelineLength, this.spp)}px`;
    const dpr = this.dpr;
    const backingWidth = Math.round(width * dpr);
    const backingHeight = Math.round(height * dpr);
    if (this.canvas.width !== backingWidth || this.canvas.height !== backingHeight) {
      this.canvas.width = backingWidth;
      this.canvas.height = backingHeight;
      this.canvas.style.width = `${width}px`;
      this.canvas.style.height = `${height}px`;
    }
    this.scrollTo(this.viewStart);
  }

  scrollTo(frame: number): void {
    this.viewStart = clampViewStart(frame, this.timelineLength, this.width, this.spp);
    this.expectedScroll = scrollOffsetFor(this.viewStart, this.scrollMapping);
    this.stage.scrollLeft = this.expectedScroll;
    this.draw();
    this.onView?.();
  }

  fromScroll(): void {
    const offset = this.stage.scrollLeft;
    if (Math.abs(offset - this.expectedScroll) < 1) return;
    this.expectedScroll = offset;
    this.viewStart = clampViewStart(
      viewStartForOffset(offset, this.scrollMapping),
      this.timelineLength,
      this.width,
      this.spp,
    );
    this.draw();
    this.onView?.();
  }

  zoom(newSpp: number, anchorX: number = this.width / 2): void {
    if (this.recording) return;
    this.fitted = false;
    const oldSpp = this.spp;
    this.spp = clampSpp(newSpp, this.maxSpp);
    this.spacer.style.width = `${spacerWidth(this.width, this.timelineLength, this.spp)}px`;
    this.scrollTo(anchoredViewStart(this.viewStart, oldSpp, this.spp, anchorX));
  }

  zoomBy(factor: number, anchorX?: number): void {
    this.zoom(this.spp / factor, anchorX);
  }

  fit(): void {
    if (this.recording) return;
    this.fitted = true;
    this.spp = this.maxSpp;
    this.layout();
    this.scrollTo(0);
  }

  zoomTo(start: number, end: number): void {
    if (this.recording || !(end > start)) return;
    this.fitted = false;
    this.spp = clampSpp((end - start) / Math.max(1, this.width - 60), this.maxSpp);
    this.layout();
    this.scrollTo(start - revealMarginPx * this.spp);
  }

  reveal(frame: number, follow = false): void {
    const start = revealStart(frame, this.viewStart, this.spp, this.width, follow);
    if (start !== null) this.scrollTo(start);
  }

  select(a: number, b: number, final: boolean): void {
    if (this.recording) return;
    this.sel = { start: Math.min(a, b), end: Math.max(a, b) };
    this.draw();
    this.onSelect?.(this.sel, { final });
  }

  // Input.

  wheel(event: WheelEvent): void {
    if (!this.displaySound) return;
    event.preventDefault();
    if (this.recording) return;
    if (event.ctrlKey || event.metaKey) {
      const left = this.canvas.getBoundingClientRect().left;
      this.zoomBy(Math.exp(-event.deltaY * 0.0025), event.clientX - left);
      return;
    }
    const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    this.scrollTo(this.viewStart + delta * this.spp);
  }

  pointerDown(event: PointerEvent): void {
    if (event.button !== 0 || !this.sound || this.recording) return;
    event.preventDefault();
    this.canvas.focus();
    const n = this.sampleAt(event.clientX);
    const anchor = event.shiftKey ? extendAnchor(n, this.sel) : n;
    this.select(anchor, n, false);
    try {
      this.canvas.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the gesture still ends on pointer up.
    }
    let pointerX = event.clientX;
    let scroller = 0;
    const edgeScroll = () => {
      const rect = this.canvas.getBoundingClientRect();
      const p = edgeOvershoot(pointerX, rect.left, rect.right);
      if (p === 0) {
        scroller = 0;
        return;
      }
      this.scrollTo(this.viewStart + p * this.spp);
      this.select(anchor, this.sampleAt(pointerX), false);
      scroller = requestAnimationFrame(edgeScroll);
    };
    const move = (e: PointerEvent) => {
      pointerX = e.clientX;
      this.select(anchor, this.sampleAt(pointerX), false);
      if (!scroller) scroller = requestAnimationFrame(edgeScroll);
    };
    const end = () => {
      if (scroller) cancelAnimationFrame(scroller);
      scroller = 0;
      this.canvas.removeEventListener("pointermove", move);
      this.canvas.removeEventListener("pointerup", end);
      this.canvas.removeEventListener("pointercancel", end);
      this.select(this.sel.start, this.sel.end, true);
    };
    this.canvas.addEventListener("pointermove", move);
    this.canvas.addEventListener("pointerup", end);
    this.canvas.addEventListener("pointercancel", end);
  }

  // Painting.

  /** Asks for a repaint; any number of calls within one frame give one paint. */
  draw(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
    });
  }

  paint(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    const dpr = this.dpr;
    const W = this.canvas.width / dpr;
    const H = this.canvas.height / dpr;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, W, H);
    this.paintRuler(W);
    const shown = this.displaySound;
    if (!shown) return;
    const colors = this.colors;
    const channelCount = shown.channelCount;
    const L = (H - rulerHeight) / channelCount;
    const recording = this.recording;
    const u = this.xOf(this.sel.start);
    const f = this.xOf(this.sel.end);
    const range = !recording && this.sel.end > this.sel.start;
    const e = this.xOf(shown.length);
    const laneEnd = Math.min(W, e);
    ctx.font = `11px ${waveformFont}`;
    ctx.textBaseline = "top";
    for (let p = 0; p < channelCount; p++) {
      const t = rulerHeight + p * L;
      if (laneEnd > 0) {
        ctx.fillStyle = colors.lane;
        ctx.fillRect(0, t, laneEnd, L);
        if (range) {
          const a = Math.max(0, u);
          const b = Math.min(W, f);
          if (b > a) {
            ctx.fillStyle = colors.laneSel;
            ctx.fillRect(a, t, b - a, L);
          }
        }
        ctx.fillStyle = colors.laneLine;
        ctx.fillRect(0, Math.round(t + L / 2), laneEnd, 1);
        ctx.globalAlpha = 0.35;
        ctx.fillRect(0, Math.round(t + L / 4), laneEnd, 1);
        ctx.fillRect(0, Math.round(t + (3 * L) / 4), laneEnd, 1);
        ctx.globalAlpha = 1;
      }
      const band = { top: t + lanePadding, height: L - 2 * lanePadding };
      if (recording) this.paintLivePeaks(recording, p, band, W, e);
      else if (this.sound) this.paintChannel(this.sound.channels[p], band, W, e, range, u, f);
      ctx.fillStyle = colors.laneLine;
      ctx.fillRect(0, Math.round(t + L) - 1, W, 1);
      ctx.fillStyle = colors.textDim;
      ctx.font = `11px ${waveformFont}`;
      ctx.textBaseline = "top";
      ctx.fillText(channelName(p, channelCount), 8, t + 6);
    }
    if (shown.length === 0) {
      ctx.fillStyle = colors.textDim;
      ctx.font = `14px ${waveformFont}`;
      ctx.textAlign = "center";
      ctx.textBaseline = "middle";
      ctx.fillText(emptyViewText, W / 2, rulerHeight + (H - rulerHeight) / 2);
      ctx.textAlign = "start";
    }
    if (recording) {
      const x = this.xOf(recording.length);
      this.paintLine(x, colors.recordhead, true);
      const label = recordingLabelPrefix + formatTime(recording.length / recording.sampleRate);
      ctx.font = `12px ${waveformFont}`;
      ctx.textBaseline = "top";
      ctx.fillStyle = colors.recordhead;
      const labelWidth = ctx.measureText(label).width;
      ctx.fillText(label, Math.max(8, Math.min(W - labelWidth - 8, x + 10)), rulerHeight + 8);
      return;
    }
    if (!range) this.paintLine(u, colors.cursor, false);
    if (this.playhead !== null) this.paintLine(this.xOf(this.playhead), colors.playhead, true);
  }

  paintRuler(W: number): void {
    const ctx = this.ctx;
    if (!ctx) return;
    const colors = this.colors;
    ctx.fillStyle = colors.ruler;
    ctx.fillRect(0, 0, W, rulerHeight);
    ctx.fillStyle = colors.laneLine;
    ctx.fillRect(0, rulerHeight - 1, W, 1);
    const shown = this.displaySound;
    if (!shown) return;
    ctx.font = `11px ${waveformFont}`;
    ctx.textBaseline = "top";
    for (const tick of rulerTicks(this.viewStart, this.spp, shown.sampleRate, W)) {
      if (tick.major) {
        ctx.fillStyle = colors.text;
        ctx.fillRect(tick.x, 16, 1, 9);
        if (tick.label !== null) ctx.fillText(tick.label, tick.x + 4, 4);
      } else {
        ctx.fillStyle = colors.textDim;
        ctx.fillRect(tick.x, 21, 1, 4);
      }
    }
  }

  /** A 1 px vertical line at x; a marked line starts higher and carries a triangle. */
  private paintLine(x: number, color: string, marked: boolean): void {
    const ctx = this.ctx;
    if (!ctx || x < -1 || x > this.canvas.width) return;
    const H = this.canvas.height / this.dpr;
    const top = marked ? 18 : rulerHeight;
    ctx.fillStyle = color;
    ctx.fillRect(Math.round(x), top, 1, H - top);
    if (marked) {
      ctx.beginPath();
      ctx.moveTo(x - 6, 16);
      ctx.lineTo(x + 7, 16);
      ctx.lineTo(x + 0.5, 24);
      ctx.closePath();
      ctx.fill();
    }
  }

  private paintChannel(
    samples: Float32Array,
    band: { top: number; height: number },
    W: number,
    e: number,
    range: boolean,
    u: number,
    f: number,
  ): void {
    const q = this.spp / this.dpr;
    if (q < 2) this.paintPolyline(samples, band, W, range, u, f);
    else this.paintColumns(samples, band, W, e, q, range, u, f);
  }

  /** Line mode: a polyline through the frames in view and one beyond each edge. */
  private paintPolyline(
    samples: Float32Array,
    band: { top: number; height: number },
    W: number,
    range: boolean,
    u: number,
    f: number,
  ): void {
    const length = samples.length;
    const ctx = this.ctx;
    if (length === 0 || !ctx) return;
    const first = Math.max(0, Math.floor(this.viewStart) - 1);
    const last = Math.min(length - 1, Math.ceil(this.viewStart + W * this.spp) + 1);
    const half = band.height / 2;
    const mid = band.top + half;
    const y = (v: number) => mid - (v < -1 ? -1 : v > 1 ? 1 : v) * half;
    const squares = this.spp < 1 / 6;
    const trace = (color: string) => {
      ctx.strokeStyle = color;
      ctx.lineWidth = 1.25;
      ctx.lineJoin = "round";
      ctx.beginPath();
      for (let k = first; k <= last; k++) {
        const x = this.xOf(k);
        if (k === first) ctx.moveTo(x, y(samples[k]));
        else ctx.lineTo(x, y(samples[k]));
      }
      ctx.stroke();
      if (squares) {
        ctx.fillStyle = color;
        for (let k = first; k <= last; k++) ctx.fillRect(this.xOf(k) - 2, y(samples[k]) - 2, 4, 4);
      }
    };
    trace(this.colors.wave);
    if (range) {
      ctx.save();
      ctx.beginPath();
      ctx.rect(u, band.top - lanePadding, f - u, band.height + 2 * lanePadding);
      ctx.clip();
      trace(this.colors.waveSel);
      ctx.restore();
    }
  }

  /** Column mode: one min/max column per device pixel. */
  private paintColumns(
    samples: Float32Array,
    band: { top: number; height: number },
    W: number,
    e: number,
    q: number,
    range: boolean,
    u: number,
    f: number,
  ): void {
    const ctx = this.ctx;
    if (!ctx) return;
    const dpr = this.dpr;
    const length = samples.length;
    const columns = Math.ceil(Math.min(W, e) * dpr);
    const half = band.height / 2;
    const mid = band.top + half;
    const px = 1 / dpr;
    const useBlocks = q >= blockFrames;
    const viewStart = this.viewStart;
    const extremes = this.extremes;
    const normal = new Path2D();
    const selected = range ? new Path2D() : normal;
    let v = Math.floor(viewStart);
    for (let c = 0; c < columns; c++) {
      const end = Math.min(length, Math.floor(viewStart + (c + 1) * q));
      if (end <= v) continue;
      rangeExtremes(samples, v > 0 ? v - 1 : v, end, useBlocks, extremes);
      v = end;
      const hi = extremes.max > 1 ? 1 : extremes.max < -1 ? -1 : extremes.max;
      const lo = extremes.min > 1 ? 1 : extremes.min < -1 ? -1 : extremes.min;
      const top = mid - hi * half;
      const height = Math.max(px, (hi - lo) * half);
      const x = c / dpr;
      (range && x >= u && x < f ? selected : normal).rect(x, top, px, height);
    }
    ctx.fillStyle = this.colors.wave;
    ctx.fill(normal);
    if (range) {
      ctx.fillStyle = this.colors.waveSel;
      ctx.fill(selected);
    }
  }

  /** The take's live peaks: one column per device pixel up to the take's end. */
  private paintLivePeaks(
    take: LivePeaksView,
    p: number,
    band: { top: number; height: number },
    W: number,
    e: number,
  ): void {
    const channel = take.channels[p];
    if (!channel) return;
    const dpr = this.dpr;
    const q = this.spp / dpr;
    const blocks = channel.min.length;
    const columns = Math.ceil(Math.min(W, e) * dpr);
    const half = band.height / 2;
    const mid = band.top + half;
    const px = 1 / dpr;
    const path = new Path2D();
    for (let c = 0; c < columns; c++) {
      const from = Math.floor((this.viewStart + c * q) / blockFrames);
      const to = Math.min(blocks, Math.ceil((this.viewStart + (c + 1) * q) / blockFrames));
      if (to <= from) continue;
      let lo = Infinity;
      let hi = -Infinity;
      for (let k = from; k < to; k++) {
        if (channel.min[k] < lo) lo = channel.min[k];
        if (channel.max[k] > hi) hi = channel.max[k];
      }
      hi = Math.max(-1, Math.min(1, hi));
      lo = Math.max(-1, Math.min(1, lo));
      path.rect(c / dpr, mid - hi * half, px, Math.max(px, (hi - lo) * half));
    }
    if (!this.ctx) return;
    this.ctx.fillStyle = this.colors.wave;
    this.ctx.fill(path);
  }

  private listen(
    target: EventTarget,
    type: string,
    handler: (event: Event) => void,
    options?: AddEventListenerOptions,
  ): void {
    target.addEventListener(type, handler, options);
    this.disposers.push(() => target.removeEventListener(type, handler, options));
  }
}

export { minSpp };
