/**
 * Block peaks with WebAssembly SIMD: four samples per instruction, for sounds of hundreds of
 * millions of frames. Samples are copied into the module's memory a chunk at a time. The minimum
 * and maximum start from +∞ and −∞ and use the pseudo-min/max instructions, which compare
 * exactly as `v < lo ? v : lo` does in script, so a NaN sample never wins, as in a plain scan.
 * Null where the platform has no WebAssembly SIMD.
 */

/** Frames per block; one block is 1,024 bytes of samples. */
const blockFrames = 256;
/** Blocks per chunk copied into the module: 4 MiB of samples. */
const chunkBlocks = 4096;
const chunkBytes = chunkBlocks * blockFrames * 4;
const pageBytes = 65536;

/** LEB128 of an unsigned integer. */
function uleb(value: number): number[] {
  const bytes: number[] = [];
  do {
    let byte = value & 0x7f;
    value >>>= 7;
    if (value !== 0) byte |= 0x80;
    bytes.push(byte);
  } while (value !== 0);
  return bytes;
}

function section(id: number, body: number[]): number[] {
  return [id, ...uleb(body.length), ...body];
}

const simd = (op: number) => [0xfd, ...uleb(op)];
const get = (i: number) => [0x20, i];
const set = (i: number) => [0x21, i];
const tee = (i: number) => [0x22, i];
const i32 = (v: number) => [0x41, ...sleb(v)];

function sleb(value: number): number[] {
  const bytes: number[] = [];
  for (;;) {
    const byte = value & 0x7f;
    value >>= 7;
    if ((value === 0 && (byte & 0x40) === 0) || (value === -1 && (byte & 0x40) !== 0)) {
      bytes.push(byte);
      return bytes;
    }
    bytes.push(byte | 0x80);
  }
}

const v128Load = [...simd(0x00), 0x00, 0x00];
/** Four copies of +∞ and of −∞ (f32 bit patterns, little-endian). */
const v128PlusInfinity = [...simd(0x0c), ...Array<number[]>(4).fill([0, 0, 0x80, 0x7f]).flat()];
const v128MinusInfinity = [...simd(0x0c), ...Array<number[]>(4).fill([0, 0, 0x80, 0xff]).flat()];
const shuffle = (lanes: number[]) => [...simd(0x0d), ...lanes];
const swapHalves = shuffle([8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7]);
const swapPairs = shuffle([4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11]);
const pmin = simd(0xea);
const pmax = simd(0xeb);
const extractLane0 = [...simd(0x1f), 0];
const f32Store = [0x38, 0x02, 0x00];

/** Folds the four lanes of local `v` with `op` and stores lane 0 at dst + k × 4. */
function reduceAndStore(v: number, op: number[], dst: number): number[] {
  return [
    ...get(dst), ...get(4), ...i32(2), 0x74, 0x6a,
    ...get(v), ...get(v), ...get(v), ...swapHalves, ...op, ...tee(v),
    ...get(v), ...get(v), ...swapPairs, ...op,
    ...extractLane0, ...f32Store,
  ]; // prettier-ignore
}

/**
 * peaks(src, count, dstMin, dstMax): for each of `count` 1,024-byte blocks at src, stores its
 * minimum and maximum as f32 at dstMin + 4k and dstMax + 4k.
 * Locals: 0 src, 1 count, 2 dstMin, 3 dstMax, 4 k, 5 p, 6 end, 7 lo, 8 hi, 9 v.
 */
function moduleBytes(pages: number): Uint8Array<ArrayBuffer> {
  const code = [
    0x02, 0x40, // block
    0x03, 0x40, // loop over blocks
    ...get(4), ...get(1), 0x4f, 0x0d, 0x01, // k >= count: leave
    ...get(0), ...get(4), ...i32(10), 0x74, 0x6a, ...set(5), // p = src + k * 1024
    ...v128PlusInfinity, ...set(7), ...v128MinusInfinity, ...set(8), // lo = +∞, hi = −∞
    ...get(5), ...i32(1024), 0x6a, ...set(6), // end = p + 1024
    0x03, 0x40, // loop over the block
    ...get(5), ...v128Load, ...set(9),
    ...get(7), ...get(9), ...pmin, ...set(7),
    ...get(8), ...get(9), ...pmax, ...set(8),
    ...get(5), ...i32(16), 0x6a, ...tee(5), ...get(6), 0x49, 0x0d, 0x00, // p += 16; p < end: again
    0x0b,
    ...reduceAndStore(7, pmin, 2),
    ...reduceAndStore(8, pmax, 3),
    ...get(4), ...i32(1), 0x6a, ...set(4), // k++
    0x0c, 0x00, // next block
    0x0b,
    0x0b,
    0x0b, // end of function
  ]; // prettier-ignore
  const locals = [0x02, 0x03, 0x7f, 0x03, 0x7b];
  const body = [...locals, ...code];
  const bytes = [
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    ...section(1, [0x01, 0x60, 0x04, 0x7f, 0x7f, 0x7f, 0x7f, 0x00]),
    ...section(3, [0x01, 0x00]),
    ...section(5, [0x01, 0x00, ...uleb(pages)]),
    ...section(7, [0x02, 0x01, 0x6d, 0x02, 0x00, 0x01, 0x70, 0x00, 0x00]),
    ...section(10, [0x01, ...uleb(body.length), ...body]),
  ]; // prettier-ignore
  return new Uint8Array(bytes);
}

interface PeaksModule {
  memory: WebAssembly.Memory;
  peaks: (src: number, count: number, dstMin: number, dstMax: number) => void;
}

let instance: PeaksModule | null | undefined;

function load(): PeaksModule | null {
  if (instance !== undefined) return instance;
  instance = null;
  try {
    if (typeof WebAssembly === "undefined") return null;
    const outputBytes = chunkBlocks * 8;
    const pages = Math.ceil((chunkBytes + outputBytes) / pageBytes);
    const bytes = moduleBytes(pages);
    if (!WebAssembly.validate(bytes)) return null;
    const made = new WebAssembly.Instance(new WebAssembly.Module(bytes));
    const exports = made.exports as unknown as { m: WebAssembly.Memory; p: PeaksModule["peaks"] };
    instance = { memory: exports.m, peaks: exports.p };
  } catch {
    instance = null;
  }
  return instance;
}

/**
 * Fills min[k] and max[k] for the whole 256-frame blocks of `samples` (floor(length / 256) of
 * them); false, with nothing written, where WebAssembly SIMD is not available.
 */
export function simdWholeBlockPeaks(
  samples: Float32Array,
  min: Float32Array,
  max: Float32Array,
): boolean {
  const module = load();
  if (!module) return false;
  const whole = Math.floor(samples.length / blockFrames);
  const heap = module.memory.buffer;
  const input = new Float32Array(heap, 0, chunkBlocks * blockFrames);
  const outMin = new Float32Array(heap, chunkBytes, chunkBlocks);
  const outMax = new Float32Array(heap, chunkBytes + chunkBlocks * 4, chunkBlocks);
  for (let first = 0; first < whole; first += chunkBlocks) {
    const count = Math.min(chunkBlocks, whole - first);
    input.set(samples.subarray(first * blockFrames, (first + count) * blockFrames));
    module.peaks(0, count, chunkBytes, chunkBytes + chunkBlocks * 4);
    min.set(outMin.subarray(0, count), first);
    max.set(outMax.subarray(0, count), first);
  }
  return true;
}
