/**
 * The lanes of the waveform view drawn in script into one pixel area, which the view then hands
 * to the canvas in one transfer: rectangles (lane backgrounds, the selection's background, the
 * centre, quarter and separator lines), min/max columns, polylines and the squares on their
 * points. Each shape covers a device pixel by the share of it that it overlaps (a polyline by
 * its distance from the pixel's centre) and is laid over what is below as the canvas does
 * (source-over), so the pixels are those the canvas would draw. The desktop window's software
 * canvas turns each of thousands of column rectangles or a long stroke into slow path work; here
 * the cost is one pass over the touched pixels.
 *
 * Coordinates are device pixels of the whole canvas; the area covers the rows from `top` down.
 * Pure (no DOM); used from the page's single thread.
 */

/** A colour: red, green and blue from 0 to 255 and an opacity from 0 to 1. */
export interface Rgba {
  readonly r: number;
  readonly g: number;
  readonly b: number;
  readonly a: number;
}

/** An axis-aligned rectangle from (x0, y0) to (x1, y1), drawn in a colour at an opacity. */
export interface RectLayer {
  readonly x0: number;
  readonly x1: number;
  readonly y0: number;
  readonly y1: number;
  readonly colour: Rgba;
  readonly alpha: number;
}

/** Pixels in ImageData's layout: rows of RGBA bytes, not premultiplied. */
export interface Pixels {
  readonly data: Uint8ClampedArray;
  readonly width: number;
  readonly height: number;
}

/** A polyline's points, in device pixels: `count` entries of `xs` and `ys`. */
export interface Polyline {
  readonly xs: Float64Array;
  readonly ys: Float64Array;
  readonly count: number;
}

/** The share of the span [a, a + 1) that [from, to] covers. */
function overlap(a: number, from: number, to: number): number {
  const covered = Math.min(to, a + 1) - Math.max(from, a);
  return covered > 0 ? covered : 0;
}

/** A coverage as the canvas keeps it, in 256ths: 0 draws nothing, 255 draws the colour itself. */
function quantize(coverage: number): number {
  return (coverage * 255 + 0.5) | 0;
}

/** Whether a pixel's word holds red in its lowest byte (ImageData is bytes in RGBA order). */
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

export class LaneRaster {
  readonly width: number;
  readonly height: number;
  private readonly data: Uint8ClampedArray;
  private readonly words: Uint32Array;
  /** The share of each pixel the measured polyline covers, from 0 to 1. */
  private readonly coverage: Float32Array;
  /** The columns x0..x1−1 and rows row0..row1−1 of the area that hold shares. */
  private covered: { x0: number; x1: number; row0: number; row1: number };
  private readonly rowSums: Float64Array;
  private readonly words32 = new Map<Rgba, number>();

  /** `pixels` hold the canvas's device rows from `top` on. */
  constructor(
    pixels: Pixels,
    readonly top: number,
  ) {
    this.width = pixels.width;
    this.height = pixels.height;
    this.data = pixels.data;
    this.words = new Uint32Array(
      pixels.data.buffer,
      pixels.data.byteOffset,
      this.width * this.height,
    );
    this.coverage = new Float32Array(this.width * this.height);
    this.covered = { x0: this.width, x1: 0, row0: this.height, row1: 0 };
    this.rowSums = new Float64Array(this.width * 4);
  }

  /**
   * Paints every row from the layers, in their order, over transparency. Rows that meet the
   * same layers by the same shares are the same, so each distinct row is composed once.
   */
  fillLayers(layers: readonly RectLayer[]): void {
    const composed = new Map<string, Uint32Array>();
    const shares = new Float64Array(layers.length);
    for (let row = 0; row < this.height; row++) {
      const y = this.top + row;
      let key = "";
      for (let i = 0; i < layers.length; i++) {
        const layer = layers[i];
        shares[i] = overlap(y, layer.y0, layer.y1);
        if (shares[i] > 0) key += `${i}:${shares[i]} `;
      }
      let pixels = composed.get(key);
      if (!pixels) {
        pixels = this.composeRow(layers, shares);
        composed.set(key, pixels);
      }
      this.words.set(pixels, row * this.width);
    }
  }

  /** One row of the layers, each covering the row by its share. */
  private composeRow(layers: readonly RectLayer[], shares: Float64Array): Uint32Array {
    const width = this.width;
    // Premultiplied red, green, blue and opacity, from 0 to 1, while layers are laid over.
    const sums = this.rowSums;
    sums.fill(0);
    layers.forEach((layer, i) => {
      const share = shares[i];
      if (share <= 0) return;
      const { colour } = layer;
      const first = Math.max(0, Math.floor(layer.x0));
      const end = Math.min(width, Math.ceil(layer.x1));
      for (let x = first; x < end; x++) {
        const alpha = quantize(overlap(x, layer.x0, layer.x1) * share) / 255;
        const a = alpha * layer.alpha * colour.a;
        if (a <= 0) continue;
        const at = x * 4;
        sums[at] = (colour.r / 255) * a + sums[at] * (1 - a);
        sums[at + 1] = (colour.g / 255) * a + sums[at + 1] * (1 - a);
        sums[at + 2] = (colour.b / 255) * a + sums[at + 2] * (1 - a);
        sums[at + 3] = a + sums[at + 3] * (1 - a);
      }
    });
    const bytes = new Uint8ClampedArray(width * 4);
    for (let x = 0; x < width; x++) {
      const at = x * 4;
      const a = sums[at + 3];
      if (a <= 0) continue;
      bytes[at] = Math.round((sums[at] / a) * 255);
      bytes[at + 1] = Math.round((sums[at + 1] / a) * 255);
      bytes[at + 2] = Math.round((sums[at + 2] / a) * 255);
      bytes[at + 3] = Math.round(a * 255);
    }
    return new Uint32Array(bytes.buffer);
  }

  /** Lays `colour` over pixel (x, row of the area) at a coverage in 256ths. */
  private blend(index: number, colour: Rgba, covered: number): void {
    const below = this.words[index];
    // An opaque colour over an opaque pixel, the common case, in integer steps on the word.
    if (littleEndian && below >>> 24 === 255 && colour.a >= 1) {
      const keep = 255 - covered;
      const r = ((colour.r * covered + (below & 255) * keep + 127) / 255) | 0;
      const g = ((colour.g * covered + ((below >>> 8) & 255) * keep + 127) / 255) | 0;
      const b = ((colour.b * covered + ((below >>> 16) & 255) * keep + 127) / 255) | 0;
      this.words[index] = (0xff000000 | (b << 16) | (g << 8) | r) >>> 0;
      return;
    }
    const data = this.data;
    const at = index * 4;
    const a = (covered / 255) * colour.a;
    const under = data[at + 3] / 255;
    const out = a + under * (1 - a);
    if (out <= 0) return;
    const keep = (under * (1 - a)) / out;
    const take = a / out;
    data[at] = colour.r * take + data[at] * keep;
    data[at + 1] = colour.g * take + data[at + 1] * keep;
    data[at + 2] = colour.b * take + data[at + 2] * keep;
    data[at + 3] = out * 255;
  }

  /** The colour as one word of the area, for pixels it covers fully. */
  private word(colour: Rgba): number {
    let word = this.words32.get(colour);
    if (word === undefined) {
      const bytes = new Uint8ClampedArray([colour.r, colour.g, colour.b, colour.a * 255]);
      word = new Uint32Array(bytes.buffer)[0];
      this.words32.set(colour, word);
    }
    return word;
  }

  /** A column one device pixel wide at x, from y0 down to y1. */
  fillColumn(x: number, y0: number, y1: number, colour: Rgba): void {
    if (x < 0 || x >= this.width || !(y1 > y0)) return;
    const width = this.width;
    const top = this.top;
    const end = top + this.height;
    const first = Math.floor(y0);
    const last = Math.ceil(y1) - 1;
    if (first === last) {
      if (first >= top && first < end) this.cover((first - top) * width + x, colour, y1 - y0);
      return;
    }
    if (first >= top && first < end) this.cover((first - top) * width + x, colour, first + 1 - y0);
    // The rows between the two ends are covered fully.
    const from = Math.max(top, first + 1);
    const to = Math.min(end, last);
    if (to > from) {
      if (colour.a >= 1) {
        const full = this.word(colour);
        const words = this.words;
        const stop = (to - top) * width + x;
        for (let i = (from - top) * width + x; i < stop; i += width) words[i] = full;
      } else {
        for (let y = from; y < to; y++) this.blend((y - top) * width + x, colour, 255);
      }
    }
    if (last >= top && last < end) this.cover((last - top) * width + x, colour, y1 - last);
  }

  /** Lays `colour` over one pixel that it covers by `share`. */
  private cover(index: number, colour: Rgba, share: number): void {
    const covered = quantize(share > 1 ? 1 : share);
    if (covered === 0) return;
    if (covered === 255 && colour.a >= 1) this.words[index] = this.word(colour);
    else this.blend(index, colour, covered);
  }

  /** A rectangle, only the part of it from clipX0 to clipX1. */
  fillRect(
    x0: number,
    y0: number,
    x1: number,
    y1: number,
    colour: Rgba,
    clipX0 = -Infinity,
    clipX1 = Infinity,
  ): void {
    const left = Math.max(x0, clipX0);
    const right = Math.min(x1, clipX1);
    const firstX = Math.max(0, Math.floor(left));
    const endX = Math.min(this.width, Math.ceil(right));
    const firstY = Math.max(this.top, Math.floor(y0));
    const endY = Math.min(this.top + this.height, Math.ceil(y1));
    for (let y = firstY; y < endY; y++) {
      const rowShare = overlap(y, y0, y1);
      for (let x = firstX; x < endX; x++) {
        const covered = quantize(rowShare * overlap(x, left, right));
        if (covered > 0) this.blend((y - this.top) * this.width + x, colour, covered);
      }
    }
  }

  /**
   * Measures how much of each pixel a polyline covers: `halfWidth` either side of its points,
   * with round joins and flat ends. A pixel is covered by how far its centre lies inside the
   * line's edge (fully from half a pixel inside, not at all from half a pixel outside), which is
   * the share of the pixel a line that is straight across it covers; where segments meet, the
   * larger share counts, so the joins come out round and nothing is covered twice. The shares
   * are kept until `clearCoverage`, so the line can be painted in more than one colour.
   */
  coverPolyline(line: Polyline, halfWidth: number): void {
    const { xs, ys, count } = line;
    const width = this.width;
    const coverage = this.coverage;
    const reach = halfWidth + 0.5;
    for (let k = 0; k + 1 < count; k++) {
      const ax = xs[k];
      const ay = ys[k];
      const dx = xs[k + 1] - ax;
      const dy = ys[k + 1] - ay;
      const length = Math.sqrt(dx * dx + dy * dy);
      if (length === 0) continue;
      const ux = dx / length;
      const uy = dy / length;
      const firstX = Math.max(0, Math.floor(Math.min(ax, ax + dx) - reach));
      const endX = Math.min(width, Math.ceil(Math.max(ax, ax + dx) + reach));
      const firstRow = Math.max(0, Math.floor(Math.min(ay, ay + dy) - reach) - this.top);
      const endRow = Math.min(this.height, Math.ceil(Math.max(ay, ay + dy) + reach) - this.top);
      if (endX <= firstX || endRow <= firstRow) continue;
      // Only the first and the last segment have an end; the others meet a neighbour.
      const flatStart = k === 0;
      const flatEnd = k + 2 === count;
      for (let row = firstRow; row < endRow; row++) {
        const cy = this.top + row + 0.5 - ay;
        const base = row * width;
        for (let x = firstX; x < endX; x++) {
          const cx = x + 0.5 - ax;
          // Distance along the segment and from its line.
          const along = cx * ux + cy * uy;
          let across = cx * uy - cy * ux;
          if (across < 0) across = -across;
          let share: number;
          if (along < 0) share = reach - Math.sqrt(cx * cx + cy * cy);
          else if (along > length) {
            const ex = cx - dx;
            const ey = cy - dy;
            share = reach - Math.sqrt(ex * ex + ey * ey);
          } else share = reach - across;
          // The line's two ends are flat: measure from the end across, and cut at it.
          if (flatStart && along < 0.5) share = Math.min(reach - across, 0.5 + along);
          if (flatEnd && along > length - 0.5) {
            share = Math.min(share, reach - across, 0.5 + length - along);
          }
          if (share > coverage[base + x]) coverage[base + x] = share > 1 ? 1 : share;
        }
      }
      if (firstX < this.covered.x0) this.covered.x0 = firstX;
      if (endX > this.covered.x1) this.covered.x1 = endX;
      if (firstRow < this.covered.row0) this.covered.row0 = firstRow;
      if (endRow > this.covered.row1) this.covered.row1 = endRow;
    }
  }

  /** Paints the measured polyline in `colour`, only the part of it from clipX0 to clipX1. */
  paintCoverage(colour: Rgba, clipX0 = -Infinity, clipX1 = Infinity): void {
    this.paintCoverageTwice(colour, null, clipX0, clipX1);
  }

  /**
   * Paints the measured polyline in `colour` (only from clipX0 to clipX1) and, when `over` is
   * given, over that in `over` from overX0 to overX1: the same as two `paintCoverage` calls, in
   * one pass over the pixels.
   */
  paintCoverageTwice(
    colour: Rgba,
    over: Rgba | null,
    clipX0 = -Infinity,
    clipX1 = Infinity,
    overX0 = -Infinity,
    overX1 = Infinity,
  ): void {
    const { x0, x1, row0, row1 } = this.covered;
    const first = Math.max(x0, Math.floor(clipX0));
    const end = Math.min(x1, Math.ceil(clipX1));
    if (end <= first) return;
    // The share of each column inside each clip; only the clips' edge columns are cut through.
    const shares = this.clipShares(first, end, clipX0, clipX1, overX0, overX1);
    const width = this.width;
    const span = end - first;
    const coverage = this.coverage;
    const words = this.words;
    const full = colour.a >= 1 ? this.word(colour) : null;
    const overFull = over && over.a >= 1 ? this.word(over) : null;
    for (let row = row0; row < row1; row++) {
      const base = row * width + first;
      for (let i = 0; i < span; i++) {
        const share = coverage[base + i];
        if (share <= 0) continue;
        const covered = quantize(share * shares[i]);
        if (covered === 255 && full !== null) words[base + i] = full;
        else if (covered > 0) this.blend(base + i, colour, covered);
        if (!over) continue;
        const overCovered = quantize(share * shares[span + i]);
        if (overCovered === 255 && overFull !== null) words[base + i] = overFull;
        else if (overCovered > 0) this.blend(base + i, over, overCovered);
      }
    }
  }

  /** Per column from `first` to `end`: its share inside the first clip, then inside the second. */
  private clipShares(
    first: number,
    end: number,
    clipX0: number,
    clipX1: number,
    overX0: number,
    overX1: number,
  ): Float64Array {
    const span = end - first;
    const shares = new Float64Array(span * 2);
    for (let i = 0; i < span; i++) {
      shares[i] = overlap(first + i, clipX0, clipX1);
      shares[span + i] = overlap(first + i, overX0, overX1);
    }
    return shares;
  }

  /** Forgets the measured polyline. */
  clearCoverage(): void {
    const { x0, x1, row0, row1 } = this.covered;
    for (let row = row0; row < row1; row++) {
      this.coverage.fill(0, row * this.width + x0, row * this.width + x1);
    }
    this.covered = { x0: this.width, x1: 0, row0: this.height, row1: 0 };
  }
}
