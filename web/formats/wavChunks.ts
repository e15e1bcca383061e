import { formatExtensible, hasCode } from "./wavFormat";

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
 * Walks the chunks after the 12-byte RIFF header. A chunk that claims to run past the end, and a
 * "data" chunk whose size is 0 or all ones (as streaming writers leave it), is taken to reach the
 * end of the bytes. Chunks come in any order; when a code repeats, the last one wins.
 */
export function walkChunks(bytes: Uint8Array): WavChunks {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length;
  let format: WavFormat | null = null;
  let data: WavData | null = null;
  let position = 12;
  while (position + 8 <= end) {
    const bodyStart = position + 8;
    let size = view.getUint32(position + 4, true);
    const isData = hasCode(bytes, position, "data");
    if (bodyStart + size > end || (isData && (size === 0 || size === allBitsSet))) {
      size = end - bodyStart;
    }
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
