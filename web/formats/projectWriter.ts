import { dataViewOf, hostIsLittleEndian } from "./byteOrder";
import {
  maxProjectBytes,
  maxProjectHeaderBytes,
  planesOffset,
  projectMagic,
  type ProjectContents,
} from "./projectFormat";
import { projectTooLargeText } from "./texts";

/** Unpaired UTF-16 surrogates: they have no UTF-8 form. */
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * A name as the header stores it. An unpaired surrogate, which a name can only get from a
 * malformed string, becomes U+FFFD here, as UTF-8 encoding would make it; left in, it would be
 * written as a \u escape of a lone surrogate, which strict JSON readers (the native check among
 * them) refuse.
 */
function storedName(name: string): string {
  return name.replace(loneSurrogate, "\uFFFD");
}

/** The header object; keys are listed in the order they are written. */
function headerJson(contents: ProjectContents): string {
  return JSON.stringify({
    layers: contents.layers.map((layer) => ({
      name: storedName(layer.name),
      enabled: layer.enabled,
      sampleRate: layer.sound.sampleRate,
      channelCount: layer.sound.channelCount,
      frames: layer.sound.length,
    })),
    activeIndex: contents.activeIndex,
    bitDepth: contents.bitDepth,
  });
}

/**
 * The encoded header of a project, where its planes start, the file's whole length, and whether
 * the header and the file are within their limits.
 */
function projectLayout(contents: ProjectContents): {
  header: Uint8Array;
  start: number;
  total: number;
  fits: boolean;
} {
  const header = new TextEncoder().encode(headerJson(contents));
  const start = planesOffset(header.length);
  let total = start;
  for (const layer of contents.layers) total += layer.sound.length * layer.sound.channelCount * 4;
  const fits = header.length <= maxProjectHeaderBytes && total <= maxProjectBytes;
  return { header, start, total, fits };
}

/** Whether a project file of these contents is within the format's limits. Reads no samples. */
export function fitsInProject(contents: ProjectContents): boolean {
  return projectLayout(contents).fits;
}

/**
 * Makes the bytes of a project file. Fails only when the header or the whole file is above its
 * limit; everything else is written as the document holds it. The file is allocated once at its
 * final length and every channel is copied into it as one block.
 */
export function writeProject(contents: ProjectContents): Uint8Array {
  const { header, start, total, fits } = projectLayout(contents);
  if (!fits) throw new Error(projectTooLargeText);

  const out = new Uint8Array(total);
  const view = dataViewOf(out);
  out.set(projectMagic, 0);
  view.setUint32(8, header.length, true);
  out.set(header, 12);
  let position = start;
  for (const layer of contents.layers) {
    for (const channel of layer.sound.channels) {
      if (hostIsLittleEndian) {
        out.set(new Uint8Array(channel.buffer, channel.byteOffset, channel.length * 4), position);
      } else {
        const bits = new Uint32Array(channel.buffer, channel.byteOffset, channel.length);
        for (let i = 0; i < bits.length; i++) view.setUint32(position + 4 * i, bits[i], true);
      }
      position += channel.length * 4;
    }
  }
  return out;
}
