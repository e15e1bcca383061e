import type { Layer } from "../engine/layer";
import { Sound } from "../engine/sound";
import { dataViewOf, hostIsLittleEndian } from "./byteOrder";
import { checkProjectHeader, type ProjectHeader } from "./projectHeader";
import {
  maxProjectBytes,
  maxProjectHeaderBytes,
  planesOffset,
  projectMagic,
  type ProjectContents,
} from "./projectFormat";
import { damagedProjectText } from "./texts";

/** The error every fault in a project file gives; it never says which check failed. */
export function damagedProjectError(): Error {
  return new Error(damagedProjectText);
}

function hasMagic(bytes: Uint8Array): boolean {
  for (let i = 0; i < projectMagic.length; i++) if (bytes[i] !== projectMagic[i]) return false;
  return true;
}

/** The header's text: malformed UTF-8 becomes U+FFFD and a leading byte-order mark is dropped. */
function parseHeader(bytes: Uint8Array, length: number): unknown {
  const text = new TextDecoder("utf-8").decode(bytes.subarray(12, 12 + length));
  try {
    return JSON.parse(text);
  } catch {
    throw damagedProjectError();
  }
}

/** A copy of `frames` floats at `position`, as their bit patterns. */
function readPlane(bytes: Uint8Array, position: number, frames: number): Float32Array {
  const plane = new Float32Array(frames);
  if (hostIsLittleEndian && (bytes.byteOffset + position) % 4 === 0) {
    plane.set(new Float32Array(bytes.buffer, bytes.byteOffset + position, frames));
  } else {
    const view = dataViewOf(bytes);
    const bits = new Uint32Array(plane.buffer);
    for (let i = 0; i < frames; i++) bits[i] = view.getUint32(position + 4 * i, true);
  }
  return plane;
}

function buildLayers(bytes: Uint8Array, header: ProjectHeader, start: number): Layer[] {
  let position = start;
  return header.layers.map((entry) => {
    const channels: Float32Array[] = [];
    for (let c = 0; c < entry.channelCount; c++) {
      channels.push(readPlane(bytes, position, entry.frames));
      position += entry.frames * 4;
    }
    return {
      name: entry.name,
      enabled: entry.enabled,
      sound: new Sound(entry.sampleRate, channels),
    };
  });
}

/**
 * Reads a project file held in memory. Every fault, from a short file to a bad layer field to a
 * wrong total length, gives the one damaged-project error; nothing is returned in part. Unknown
 * header keys and the padding bytes are ignored. Every plane is copied into a buffer of its own.
 */
export function readProject(bytes: Uint8Array): ProjectContents {
  if (bytes.length < 12 || bytes.length > maxProjectBytes || !hasMagic(bytes))
    throw damagedProjectError();
  const headerLength = dataViewOf(bytes).getUint32(8, true);
  if (headerLength === 0 || headerLength > maxProjectHeaderBytes) throw damagedProjectError();
  const start = planesOffset(headerLength);
  if (start > bytes.length) throw damagedProjectError();
  const header = checkProjectHeader(parseHeader(bytes, headerLength));
  if (!header) throw damagedProjectError();
  let total = start;
  for (const layer of header.layers) total += layer.frames * layer.channelCount * 4;
  if (total !== bytes.length) throw damagedProjectError();
  return {
    layers: buildLayers(bytes, header, start),
    activeIndex: header.activeIndex,
    bitDepth: header.bitDepth,
  };
}
