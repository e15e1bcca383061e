import { describe, expect, it } from "vitest";
import { LaneRaster, type Rgba } from "./laneRaster";

const grey: Rgba = { r: 100, g: 100, b: 100, a: 1 };
const white: Rgba = { r: 255, g: 255, b: 255, a: 1 };
const blue: Rgba = { r: 0, g: 0, b: 200, a: 1 };

/** A raster of width × height pixels whose first row is canvas row `top`. */
function raster(width: number, height: number, top = 0) {
  const data = new Uint8ClampedArray(width * height * 4);
  const area = new LaneRaster({ data, width, height }, top);
  const pixel = (x: number, y: number) =>
    Array.from(data.slice(((y - top) * width + x) * 4, ((y - top) * width + x) * 4 + 4));
  return { area, pixel, data };
}

describe("lane raster", () => {
  it("lays rectangles over each other by the share of each pixel they cover", () => {
    const { area, pixel } = raster(6, 6, 10);
    area.fillLayers([
      { x0: 0, x1: 4.5, y0: 10, y1: 15.25, colour: grey, alpha: 1 },
      { x0: 1, x1: 3, y0: 12, y1: 13, colour: white, alpha: 0.35 },
    ]);
    expect(pixel(0, 10)).toEqual([100, 100, 100, 255]);
    // Half a pixel of grey over nothing: grey at half opacity.
    expect(pixel(4, 11)).toEqual([100, 100, 100, 128]);
    expect(pixel(5, 11)).toEqual([0, 0, 0, 0]);
    // A quarter of the last row.
    expect(pixel(0, 15)).toEqual([100, 100, 100, 64]);
    // White at 0.35 over grey.
    expect(pixel(1, 12)).toEqual([154, 154, 154, 255]);
    expect(pixel(3, 12)).toEqual([100, 100, 100, 255]);
  });

  it("draws columns with full rows in the colour and the partly covered ends blended", () => {
    const { area, pixel, data } = raster(4, 10);
    area.fillLayers([{ x0: 0, x1: 4, y0: 0, y1: 10, colour: grey, alpha: 1 }]);
    area.fillColumn(1, 2.5, 5.25, white);
    expect([2, 3, 4, 5].map((y) => pixel(1, y)[0])).toEqual([178, 255, 255, 139]);
    expect(pixel(0, 3)).toEqual([100, 100, 100, 255]);
    expect(pixel(2, 3)).toEqual([100, 100, 100, 255]);
    // Columns outside the area are left out: nothing spills into the rows' neighbouring pixels.
    const drawn = data.slice();
    area.fillColumn(-1, 0, 10, white);
    area.fillColumn(4, 0, 10, white);
    expect(data).toEqual(drawn);
  });

  it("strokes a polyline with its width, joined segments, flat ends and a clip", () => {
    const { area, pixel } = raster(20, 20);
    // A horizontal line 1.25 px wide along y = 10.5: row 10 full, rows 9 and 11 an eighth.
    const line = { xs: Float64Array.of(2, 10, 10), ys: Float64Array.of(10.5, 10.5, 2), count: 3 };
    area.coverPolyline(line, 0.625);
    area.paintCoverage(white);
    expect(pixel(5, 10)).toEqual([255, 255, 255, 255]);
    expect(pixel(5, 9)[3]).toBe(32);
    expect(pixel(5, 11)[3]).toBe(32);
    expect(pixel(5, 12)[3]).toBe(0);
    // The flat start: nothing before x = 2, half of the pixel the end crosses.
    expect(pixel(1, 10)[3]).toBe(0);
    expect(pixel(2, 10)[3]).toBe(255);
    // The vertical segment runs along x = 10, covering columns 9 and 10 by 0.625 each; at the
    // corner the larger share counts, so the pixels the two segments share are covered once.
    expect(pixel(9, 5)[3]).toBe(159);
    expect(pixel(10, 5)[3]).toBe(159);
    expect(pixel(9, 10)).toEqual([255, 255, 255, 255]);
    expect(pixel(10, 10)[3]).toBe(159);
    expect(pixel(11, 11)[3]).toBe(0);
    // Its flat end at y = 2.
    expect(pixel(9, 1)[3]).toBe(0);
    // The same line clipped to x 4..6.5 in another colour.
    area.paintCoverage(blue, 4, 6.5);
    area.clearCoverage();
    // Forgotten once cleared.
    area.paintCoverage(blue);
    expect(pixel(8, 10)).toEqual([255, 255, 255, 255]);
    expect(pixel(5, 10)).toEqual([0, 0, 200, 255]);
    expect(pixel(6, 10)).toEqual([127, 127, 227, 255]);
    expect(pixel(7, 10)).toEqual([255, 255, 255, 255]);
    expect(pixel(3, 10)).toEqual([255, 255, 255, 255]);
  });

  it("paints a measured line in two colours in one pass as two passes would", () => {
    const line = {
      xs: Float64Array.of(0, 6, 11, 19),
      ys: Float64Array.of(3, 15, 2.5, 9),
      count: 4,
    };
    const scene = (paint: (area: LaneRaster) => void) => {
      const { area, data } = raster(20, 20);
      area.fillLayers([{ x0: 0, x1: 20, y0: 0, y1: 20, colour: grey, alpha: 1 }]);
      area.coverPolyline(line, 1.1);
      paint(area);
      return Array.from(data);
    };
    const twice = scene((area) => area.paintCoverageTwice(white, blue, 2.5, 18, 7.25, 12.5));
    const apart = scene((area) => {
      area.paintCoverage(white, 2.5, 18);
      area.paintCoverage(blue, 7.25, 12.5);
    });
    expect(twice).toEqual(apart);
  });

  it("fills squares by their share of each pixel, within a clip", () => {
    const { area, pixel } = raster(8, 8);
    area.fillRect(1.5, 1, 5.5, 5, white, 0, 5);
    expect(pixel(1, 2)[3]).toBe(128);
    expect(pixel(3, 2)[3]).toBe(255);
    expect(pixel(5, 2)[3]).toBe(0);
  });
});
