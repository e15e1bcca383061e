import { ds64DataSize, formatExtensible, hasCode } from "./wavFormat";

/** The fields of a "fmt " chunk that decoding uses. */
export interface WavFormat {
  /** 1 for integer PCM, 3 for IEEE float; an extensible header's real code when it names one. */
  readonly code: number;
  readonly channelCount: number;
  readonly sampleRate: number;
  readonly blockAlign: number;
  readonly bitsPerSample: number;
}

/** Where the sample bytes lie. */
export interface WavData {
  readonly start: number;
  readonly size: number;
}

export interface WavChunks {
  readonly format: WavFormat | null;
  readonly data: WavData | null;
}

const allBitsSet = 0xffffffff;

/**
 * The size of a "data" body that starts at `bodyStart` in a file of `end` bytes and declares
 * `declared`: everything to the end when the size is 0 or all ones (as streaming writers leave
 * it) or runs past the end, and also when the file is longer than a 32-bit size can say and the
 * declared size is the rest's size modulo 2^32 (as writers leave a size that overflowed); else
 * the declared size. `stated64` is the size a 64-bit file's "ds64" chunk states, when it has one.
 */
export function soundDataSize(
  bodyStart: number,
  declared: number,
  end: number,
  stated64?: number,
): number {
  const rest = Math.max(0, end - bodyStart);
  // A 64-bit file's "data" size is all ones; its "ds64" chunk says the real one.
  if (declared === allBitsSet && stated64 !== undefined) return Math.min(stated64, rest);
  if (declared === 0 || declared === allBitsSet || declared > rest) return rest;
  return (rest - declared) % 2 ** 32 === 0 ? rest : declared;
}

/**
 * Walks the chunks after the 12-byte RIFF header. A chunk that claims to run past the end, and a
 * "data" chunk whose size is 0 or all ones (as streaming writers leave it), is taken to reach the
 * end of the bytes (see `soundDataSize`). Chunks come in any order; when a code repeats, the last
 * one wins.
 */
export function walkChunks(bytes: Uint8Array): WavChunks {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length;
  let format: WavFormat | null = null;
  let data: WavData | null = null;
  let position = 12;
  let stated64: number | undefined;
  while (position + 8 <= end) {
    const bodyStart = position + 8;
    const isData = hasCode(bytes, position, "data");
    let size = view.getUint32(position + 4, true);
    if (hasCode(bytes, position, "ds64") && size >= 16 && bodyStart + 16 <= end) {
      stated64 = ds64DataSize(view, bodyStart);
    }
    if (isData) size = soundDataSize(bodyStart, size, end, stated64);
    else if (bodyStart + size > end) size = end - bodyStart;
    if (isData) {
      data = { start: bodyStart, size };
    } else if (hasCode(bytes, position, "fmt ") && size >= 16) {
      let code = view.getUint16(bodyStart, true);
      if (code === formatExtensible && size >= 26) code = view.getUint16(bodyStart + 24, true);
      format = {
        code,
        channelCount: view.getUint16(bodyStart + 2, true),
        sampleRate: view.getUint32(bodyStart + 4, true),
        blockAlign: view.getUint16(bodyStart + 12, true),
        bitsPerSample: view.getUint16(bodyStart + 14, true),
      };
    }
    position = bodyStart + size + (size % 2);
  }
  return { format, data };
}
