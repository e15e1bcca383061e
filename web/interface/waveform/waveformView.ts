/**
 * Draws one sound on a canvas: the time ruler and one lane per channel, with the selection, the
 * cursor, the playhead and, while recording, the growing take. Owns the horizontal position and
 * zoom, pans through the stage's native scroll bar, zooms with Ctrl/Cmd+wheel and turns pointer
 * gestures into selections. Used from the page's single thread.
 */
import type { Sound } from "../../engine/sound";
import { blockFrames, rangeExtremes, type Extremes } from "../../engine/blockPeaks";
import { LaneRaster, type Polyline, type RectLayer, type Rgba } from "./laneRaster";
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

/** What a selection report says of the gesture that made it. */
export interface SelectInfo {
  /** The gesture's last report: the pointer was let go, or a double-click selected everything. */
  final: boolean;
  /** The gesture's first report, made before the gesture has changed the selection. */
  first: boolean;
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

/** The colours as numbers, as the canvas reads them; black where it cannot tell. */
function colorValues(
  colors: WaveformColors,
  ctx: CanvasRenderingContext2D | null,
): Record<keyof WaveformColors, Rgba> {
  const values = {} as Record<keyof WaveformColors, Rgba>;
  for (const key of Object.keys(colors) as (keyof WaveformColors)[]) {
    values[key] = parseCanvasColor(ctx, colors[key]);
  }
  return values;
}

/** A CSS colour as the canvas understands it: set as a fill style and read back in its normal form. */
function parseCanvasColor(ctx: CanvasRenderingContext2D | null, color: string): Rgba {
  if (!ctx) return { r: 0, g: 0, b: 0, a: 1 };
  const saved = ctx.fillStyle;
  ctx.fillStyle = "#000000";
  ctx.fillStyle = color;
  const normal = String(ctx.fillStyle);
  ctx.fillStyle = saved;
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(normal);
  if (hex)
    return { r: parseInt(hex[1], 16), g: parseInt(hex[2], 16), b: parseInt(hex[3], 16), a: 1 };
  const parts = /^rgba?\(([^)]*)\)$/.exec(normal)?.[1].split(",").map(Number);
  if (parts && parts.length >= 3 && parts.every((part) => Number.isFinite(part))) {
    return { r: parts[0], g: parts[1], b: parts[2], a: parts[3] ?? 1 };
  }
  return { r: 0, g: 0, b: 0, a: 1 };
}

/** The columns of one paint of a sample array, kept for repaints at the same zoom and scroll. */
interface ColumnExtremes {
  readonly viewStart: number;
  readonly q: number;
  readonly columns: number;
  readonly min: Float32Array;
  readonly max: Float32Array;
  /** 1 where the column covers new frames and is drawn. */
  readonly drawn: Uint8Array;
}

/**
 * Draws min/max columns in a lane's band (in CSS px): the column of device pixel c from `hi` down
 * to `lo`, both held to −1..1, and at least one device pixel high.
 */
function columnPainter(
  raster: LaneRaster,
  band: { top: number; height: number },
  dpr: number,
): (c: number, lo: number, hi: number, colour: Rgba) => void {
  const half = band.height / 2;
  const mid = band.top + half;
  const px = 1 / dpr;
  return (c, lo, hi, colour) => {
    const high = hi > 1 ? 1 : hi < -1 ? -1 : hi;
    const low = lo > 1 ? 1 : lo < -1 ? -1 : lo;
    const top = mid - high * half;
    const height = Math.max(px, (high - low) * half);
    raster.fillColumn(c, top * dpr, (top + height) * dpr, colour);
  };
}

/** Half the polyline's width in line mode, in CSS px. */
const lineHalfWidth = 1.25 / 2;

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
  onSelect: ((sel: Selection, info: SelectInfo) => void) | null = null;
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
  /** The colour table as numbers, for the pixels drawn in script. */
  private readonly rgba: Record<keyof WaveformColors, Rgba>;
  private image: ImageData | null = null;
  private raster: LaneRaster | null = null;
  private points: Polyline | null = null;
  /** The columns last computed for each sample array. */
  private readonly columnCache = new WeakMap<Float32Array, ColumnExtremes>();

  constructor(options: WaveformViewOptions) {
    this.stage = options.stage;
    this.spacer = options.spacer;
    this.canvas = options.canvas;
    this.interactive = options.interactive ?? true;
    this.ctx = this.canvas.getContext("2d");
    this.colors = readColors();
    this.rgba = colorValues(this.colors, this.ctx);
    this.listen(this.stage, "scroll", () => this.fromScroll());
    this.listen(this.stage, "wheel", (event) => this.wheel(event as WheelEvent), {
      passive: false,
    });
    if (this.interactive) {
      this.listen(this.canvas, "pointerdown", (event) => this.pointerDown(event as PointerEvent));
      this.listen(this.canvas, "dblclick", () =>
        this.select(0, this.sound?.length ?? 0, true, true),
      );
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

  /** Selects a..b and reports it; `first` and `final` mark a gesture's first and last reports. */
  select(a: number, b: number, final: boolean, first = false): void {
    if (this.recording) return;
    this.sel = { start: Math.min(a, b), end: Math.max(a, b) };
    this.draw();
    this.onSelect?.(this.sel, { final, first });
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
    this.select(anchor, n, false, true);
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
    const raster = this.rasterFor(ctx);
    if (raster) {
      // Lanes, lines and the waveform are drawn in script and handed over in one transfer.
      raster.fillLayers(this.laneLayers(channelCount, W, L, e, range ? [u, f] : null));
      for (let p = 0; p < channelCount; p++) {
        const t = rulerHeight + p * L;
        const band = { top: t + lanePadding, height: L - 2 * lanePadding };
        if (recording) this.paintLivePeaks(raster, recording, p, band, W, e);
        else if (this.sound)
          this.paintChannel(raster, this.sound.channels[p], band, W, e, range, u, f);
      }
      ctx.putImageData(this.image!, 0, raster.top);
    }
    ctx.fillStyle = colors.textDim;
    ctx.font = `11px ${waveformFont}`;
    ctx.textBaseline = "top";
    for (let p = 0; p < channelCount; p++) {
      ctx.fillText(channelName(p, channelCount), 8, rulerHeight + p * L + 6);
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

  /** The pixel area below the ruler, kept while the canvas keeps its size; null without one. */
  private rasterFor(ctx: CanvasRenderingContext2D): LaneRaster | null {
    const width = this.canvas.width;
    const top = Math.floor(rulerHeight * this.dpr);
    const rows = this.canvas.height - top;
    if (width <= 0 || rows <= 0 || typeof ctx.createImageData !== "function") return null;
    if (
      !this.raster ||
      this.raster.width !== width ||
      this.raster.height !== rows ||
      this.raster.top !== top
    ) {
      this.image = ctx.createImageData(width, rows);
      this.raster = new LaneRaster(this.image, top);
    }
    return this.raster;
  }

  /**
   * The rectangles below the waveform, in device pixels and in the order the lanes are drawn:
   * per channel the lane's background up to the sound's end, the selection's background, the
   * centre line and the two quarter lines at 0.35 opacity, then the separator across the whole
   * width. The ruler's background and bottom line come first for a row the two share.
   */
  private laneLayers(
    channelCount: number,
    W: number,
    L: number,
    e: number,
    selection: [number, number] | null,
  ): RectLayer[] {
    const s = this.dpr;
    const rgba = this.rgba;
    const laneEnd = Math.min(W, e);
    const rect = (x0: number, x1: number, y0: number, y1: number, colour: Rgba, alpha = 1) => ({
      x0: x0 * s,
      x1: x1 * s,
      y0: y0 * s,
      y1: y1 * s,
      colour,
      alpha,
    });
    const layers: RectLayer[] = [
      rect(0, W, 0, rulerHeight, rgba.ruler),
      rect(0, W, rulerHeight - 1, rulerHeight, rgba.laneLine),
    ];
    for (let p = 0; p < channelCount; p++) {
      const t = rulerHeight + p * L;
      if (laneEnd > 0) {
        layers.push(rect(0, laneEnd, t, t + L, rgba.lane));
        if (selection) {
          const a = Math.max(0, selection[0]);
          const b = Math.min(W, selection[1]);
          if (b > a) layers.push(rect(a, b, t, t + L, rgba.laneSel));
        }
        const line = (y: number, alpha: number) =>
          layers.push(rect(0, laneEnd, Math.round(y), Math.round(y) + 1, rgba.laneLine, alpha));
        line(t + L / 2, 1);
        line(t + L / 4, 0.35);
        line(t + (3 * L) / 4, 0.35);
      }
      const bottom = Math.round(t + L);
      layers.push(rect(0, W, bottom - 1, bottom, rgba.laneLine));
    }
    return layers;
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
    raster: LaneRaster,
    samples: Float32Array,
    band: { top: number; height: number },
    W: number,
    e: number,
    range: boolean,
    u: number,
    f: number,
  ): void {
    const q = this.spp / this.dpr;
    if (q < 2) this.paintPolyline(raster, samples, band, W, range, u, f);
    else this.paintColumns(raster, samples, band, W, e, q, range, u, f);
  }

  /**
   * Line mode: a polyline 1.25 px wide with round joins through the frames in view and one
   * beyond each edge, with a 4 px square on each point when frames are more than 6 px apart;
   * over a shown range the same again in the selection's colour, clipped to it.
   */
  private paintPolyline(
    raster: LaneRaster,
    samples: Float32Array,
    band: { top: number; height: number },
    W: number,
    range: boolean,
    u: number,
    f: number,
  ): void {
    const length = samples.length;
    if (length === 0) return;
    const s = this.dpr;
    const first = Math.max(0, Math.floor(this.viewStart) - 1);
    const last = Math.min(length - 1, Math.ceil(this.viewStart + W * this.spp) + 1);
    const half = band.height / 2;
    const mid = band.top + half;
    const count = Math.max(0, last - first + 1);
    const line = this.polyline(count);
    for (let k = first; k <= last; k++) {
      const v = samples[k];
      line.xs[k - first] = this.xOf(k) * s;
      line.ys[k - first] = (mid - (v < -1 ? -1 : v > 1 ? 1 : v) * half) * s;
    }
    const squares = (colour: Rgba, clipX0?: number, clipX1?: number) => {
      for (let i = 0; i < count; i++) {
        const x = line.xs[i];
        const y = line.ys[i];
        raster.fillRect(x - 2 * s, y - 2 * s, x + 2 * s, y + 2 * s, colour, clipX0, clipX1);
      }
    };
    // The line is measured once and painted in each colour: first whole, then over the range;
    // the squares on the points (more than 6 px apart) go on after each colour's line.
    raster.coverPolyline(line, lineHalfWidth * s);
    if (this.spp < 1 / 6) {
      raster.paintCoverage(this.rgba.wave);
      squares(this.rgba.wave);
      if (range) {
        raster.paintCoverage(this.rgba.waveSel, u * s, f * s);
        squares(this.rgba.waveSel, u * s, f * s);
      }
    } else {
      raster.paintCoverageTwice(
        this.rgba.wave,
        range ? this.rgba.waveSel : null,
        -Infinity,
        Infinity,
        u * s,
        f * s,
      );
    }
    raster.clearCoverage();
  }

  /** Points for a polyline, in buffers kept between paints. */
  private polyline(count: number): Polyline {
    const kept = this.points;
    if (kept && kept.xs.length >= count) this.points = { xs: kept.xs, ys: kept.ys, count };
    else {
      const size = Math.max(count, 1024);
      this.points = { xs: new Float64Array(size), ys: new Float64Array(size), count };
    }
    return this.points;
  }

  /** Column mode: one min/max column per device pixel. */
  private paintColumns(
    raster: LaneRaster,
    samples: Float32Array,
    band: { top: number; height: number },
    W: number,
    e: number,
    q: number,
    range: boolean,
    u: number,
    f: number,
  ): void {
    const dpr = this.dpr;
    const columns = Math.ceil(Math.min(W, e) * dpr);
    if (columns <= 0) return;
    const { min, max, drawn } = this.columnsOf(samples, q, columns);
    const fill = columnPainter(raster, band, dpr);
    const wave = this.rgba.wave;
    const waveSel = this.rgba.waveSel;
    for (let c = 0; c < columns; c++) {
      if (!drawn[c]) continue;
      const x = c / dpr;
      fill(c, min[c], max[c], range && x >= u && x < f ? waveSel : wave);
    }
  }

  /**
   * The minimum and maximum of each column's frames. Column c covers the frames from the end of
   * the previous one (at first floor(viewStart)) to floor(viewStart + (c + 1) × q), and also
   * the frame just before them, so that neighbouring columns join; a column without new frames
   * is not drawn. The last answer is kept: repaints for the selection, the cursor or the
   * playhead at the same zoom and scroll reuse it.
   */
  private columnsOf(samples: Float32Array, q: number, columns: number): ColumnExtremes {
    const viewStart = this.viewStart;
    const kept = this.columnCache.get(samples);
    if (kept && kept.viewStart === viewStart && kept.q === q && kept.columns === columns)
      return kept;
    const min = new Float32Array(columns);
    const max = new Float32Array(columns);
    const drawn = new Uint8Array(columns);
    const length = samples.length;
    const useBlocks = q >= blockFrames;
    const extremes = this.extremes;
    let v = Math.floor(viewStart);
    for (let c = 0; c < columns; c++) {
      const end = Math.min(length, Math.floor(viewStart + (c + 1) * q));
      if (end <= v) continue;
      rangeExtremes(samples, v > 0 ? v - 1 : v, end, useBlocks, extremes);
      v = end;
      min[c] = extremes.min;
      max[c] = extremes.max;
      drawn[c] = 1;
    }
    const answer = { viewStart, q, columns, min, max, drawn };
    this.columnCache.set(samples, answer);
    return answer;
  }

  /** The take's live peaks: one column per device pixel up to the take's end. */
  private paintLivePeaks(
    raster: LaneRaster,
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
    const fill = columnPainter(raster, band, dpr);
    const wave = this.rgba.wave;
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
      fill(c, lo, hi, wave);
    }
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
