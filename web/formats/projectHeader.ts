import { maxLayers } from "../engine/layer";
import { maxChannels } from "../engine/sound";
import type { BitDepth } from "./decodedAudio";
import { maxProjectFrames, maxProjectSampleRate } from "./projectFormat";

/** One layer as its header entry declares it. */
export interface LayerHeader {
  readonly name: string;
  readonly enabled: boolean;
  readonly sampleRate: number;
  readonly channelCount: number;
  readonly frames: number;
}

/** A project header that passed every check; unknown keys are dropped. */
export interface ProjectHeader {
  readonly layers: readonly LayerHeader[];
  readonly activeIndex: number;
  readonly bitDepth: BitDepth;
}

type JsonObject = { readonly [key: string]: unknown };

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Whether `value` is a number without a fractional part between `low` and `high`, both included. */
function isIntegerIn(value: unknown, low: number, high: number): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;
}

function isBitDepth(value: unknown): value is BitDepth {
  return value === 16 || value === 24 || value === 32;
}

function layerHeader(entry: unknown): LayerHeader | null {
  if (!isObject(entry)) return null;
  const { name, enabled, sampleRate, channelCount, frames } = entry;
  if (
    typeof name !== "string" ||
    typeof enabled !== "boolean" ||
    !isIntegerIn(sampleRate, 1, maxProjectSampleRate) ||
    !isIntegerIn(channelCount, 1, maxChannels) ||
    !isIntegerIn(frames, 0, maxProjectFrames)
  ) {
    return null;
  }
  // Adding 0 turns a header's −0 into 0.
  return {
    name,
    enabled,
    sampleRate: sampleRate + 0,
    channelCount: channelCount + 0,
    frames: frames + 0,
  };
}

/**
 * Checks a parsed header: the top-level fields first, then every layer entry in order.
 * Answers null on the first fault.
 */
export function checkProjectHeader(value: unknown): ProjectHeader | null {
  if (!isObject(value)) return null;
  const { layers, activeIndex, bitDepth } = value;
  if (!Array.isArray(layers) || layers.length > maxLayers) return null;
  if (!isIntegerIn(activeIndex, 0, layers.length - 1)) return null;
  if (!isBitDepth(bitDepth)) return null;
  const checked: LayerHeader[] = [];
  for (const entry of layers as unknown[]) {
    const layer = layerHeader(entry);
    if (!layer) return null;
    checked.push(layer);
  }
  return { layers: checked, activeIndex: activeIndex + 0, bitDepth };
}
