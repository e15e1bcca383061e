import { blockFrames, GrowingBlockPeaks } from "../engine/blockPeaks";
import { Sound, maxChannels } from "../engine/sound";
import type { BitDepth, DecodedAudio } from "./decodedAudio";
import type { WavFormat } from "./wavChunks";
import { formatExtensible, formatPcm, hasCode, isWav } from "./wavFormat";
import { savedDepth } from "./wavReader";
import {
  closePeakTrack,
  decodeS16WithPeaks,
  sampleDecoder,
  type PeakTrack,
  type SampleDecoder,
} from "./wavSampleDecoders";

/** The block peaks of one channel: the smallest and largest sample of every 256-frame block. */
export interface ChannelPeaks {
  readonly min: Float32Array;
  readonly max: Float32Array;
}

/**
 * Reads a WAV file that arrives a part at a time, so that a long sound is never held whole as
 * bytes beside its samples: each part is decoded into the channels as it comes and can then be
 * dropped.
 *
 * What it gives is exactly what `readWav` gives for the whole file, or nothing. A file whose
 * reading depends on bytes not yet seen, or that `readWav` refuses, is left to the reader of whole
 * files: `accepting` turns false and `finish` answers null. That covers a format chunk after the
 * sound data, a second "data" or "fmt " chunk after it, sound data that runs to the end of the file
 * when that end is not known in advance, a file that ends inside the sound data, and every
 * encoding and damage that `readWav` refuses.
 */
export class WavStreamReader {
  /** Bytes taken so far: the file offset of the next byte `push` expects. */
  private received = 0;
  /** The file offset of the next header item: the RIFF header, a chunk header or format fields. */
  private walk = 0;
  /** The start of an item that straddles two parts (it begins at `walk`). */
  private stash = new Uint8Array(0);
  private phase: "riff" | "chunks" | "format" | "samples" | "after" | "refused" = "riff";
  /** The format chunk's declared size while its fields are read. */
  private formatSize = 0;
  private format: WavFormat | null = null;
  private decode: SampleDecoder | null = null;
  private channels: Float32Array[] = [];
  private dataStart = 0;
  private stride = 0;
  private frames = 0;
  private decoded = 0;
  /** The start of a frame that straddles two parts. */
  private carry = new Uint8Array(0);

  /**
   * `totalLength`, when known, lets sound data that runs to the end of the file be read too.
   * `share` splits the decoding between readers that run at the same time: this one decodes the
   * channels whose number modulo `share.count` is `share.index`, and `finishShare` gives them.
   * With `makePeaks` it also makes the block peaks of its channels (as the engine's block-peak
   * cache holds them) while it decodes, and `finishShare` gives those too.
   */
  constructor(
    private readonly totalLength?: number,
    private readonly share: { index: number; count: number } = { index: 0, count: 1 },
    private readonly makePeaks = false,
  ) {}

  /** With `makePeaks`: the block peaks of 16-bit PCM channels, made in the decoding pass. */
  private tracks: (PeakTrack | null)[] = [];
  /** With `makePeaks`: those of other encodings, made right after each part is decoded. */
  private growing: (GrowingBlockPeaks | null)[] = [];

  /** False once the file is known to need the reader of whole files; later parts are ignored. */
  get accepting(): boolean {
    return this.phase !== "refused";
  }

  /** How much of the sound data is decoded, from 0 to 1. */
  get progress(): number {
    if (this.phase === "after") return 1;
    return this.frames === 0 ? 0 : this.decoded / this.frames;
  }

  /** Takes the next bytes of the file, in order. */
  push(part: Uint8Array): void {
    const offset = this.received;
    this.received += part.length;
    let at = 0;
    while (this.phase !== "refused") {
      if (this.phase === "samples") {
        at = this.takeSamples(part, offset);
        if (this.phase === "samples") return;
        continue;
      }
      const kept = this.stash.length > 0;
      const start = kept ? 0 : this.walk - offset;
      if (start >= part.length) return;
      const item = this.gather(part, Math.max(start, at), this.needed());
      if (!item) return;
      this.readItem(item);
      at = 0;
    }
  }

  /** The end of the file: the decoded audio, or null when the reader of whole files must read it. */
  finish(): DecodedAudio | null {
    const share = this.finishShare();
    if (!share) return null;
    return {
      sound: new Sound(share.sampleRate, share.channels),
      bitDepth: share.bitDepth,
      wav: true,
    };
  }

  /**
   * The end of the file for a reader with a share: the sound's rate, its saving depth and every
   * channel, those of other shares empty; or null when the reader of whole files must read it.
   */
  finishShare(): {
    sampleRate: number;
    bitDepth: BitDepth;
    channels: Float32Array[];
    /** With `makePeaks`, the block peaks of this reader's channels; null for the others. */
    peaks: (ChannelPeaks | null)[];
  } | null {
    if (this.phase !== "samples" && this.phase !== "after") return null;
    if (this.totalLength !== undefined && this.received !== this.totalLength) return null;
    if (this.decoded < this.frames) return null; // the file ends inside the sound data
    const { code, sampleRate, bitsPerSample } = this.format!;
    const channels = this.channels;
    this.channels = [];
    const peaks = channels.map((_, c): ChannelPeaks | null => {
      const track = this.tracks[c];
      if (track) {
        closePeakTrack(track, this.frames);
        return { min: track.min, max: track.max };
      }
      const growing = this.growing[c];
      if (!growing) return null;
      growing.advance(this.frames);
      return { min: growing.min, max: growing.max };
    });
    return { sampleRate, bitDepth: savedDepth(code, bitsPerSample), channels, peaks };
  }

  /** Whether this reader decodes channel `c`. */
  private decodes(c: number): boolean {
    return c % this.share.count === this.share.index;
  }

  private refuse(): void {
    this.phase = "refused";
    this.channels = [];
    this.stash = new Uint8Array(0);
    this.carry = new Uint8Array(0);
  }

  /** Bytes the item at `walk` needs. */
  private needed(): number {
    if (this.phase === "riff") return 12;
    if (this.phase === "format") return Math.min(this.formatSize, 26);
    return 8;
  }

  /**
   * `need` bytes from `walk` on: the stash, then the part from `start`. Null when the part ends
   * first; what there is waits in the stash.
   */
  private gather(part: Uint8Array, start: number, need: number): Uint8Array | null {
    const kept = this.stash.length;
    if (kept === 0 && part.length - start >= need) return part.subarray(start, start + need);
    const item = new Uint8Array(Math.min(need, kept + part.length - start));
    item.set(this.stash);
    item.set(part.subarray(start, start + item.length - kept), kept);
    this.stash = item.length < need ? item : new Uint8Array(0);
    return item.length < need ? null : item;
  }

  private readItem(item: Uint8Array): void {
    const view = new DataView(item.buffer, item.byteOffset, item.byteLength);
    switch (this.phase) {
      case "riff":
        if (!isWav(item)) return this.refuse();
        this.walk = 12;
        this.phase = "chunks";
        return;
      case "format": {
        let code = view.getUint16(0, true);
        if (code === formatExtensible && this.formatSize >= 26) code = view.getUint16(24, true);
        this.format = {
          code,
          channelCount: view.getUint16(2, true),
          sampleRate: view.getUint32(4, true),
          blockAlign: view.getUint16(12, true),
          bitsPerSample: view.getUint16(14, true),
        };
        this.walk += this.formatSize + (this.formatSize % 2);
        this.phase = "chunks";
        return;
      }
    }
    const size = view.getUint32(4, true);
    const bodyStart = this.walk + 8;
    const isData = hasCode(item, 0, "data");
    const isFormat = hasCode(item, 0, "fmt ") && size >= 16;
    if (this.phase === "after") {
      // A later format or sound-data chunk would change what the whole file reads as.
      if (isData || isFormat) return this.refuse();
    } else if (isData) {
      return this.startSamples(bodyStart, size);
    } else if (isFormat) {
      this.phase = "format";
      this.formatSize = size;
      this.walk = bodyStart;
      return;
    }
    this.walk = bodyStart + size + (size % 2);
  }

  private startSamples(bodyStart: number, declared: number): void {
    const total = this.totalLength;
    let size = declared;
    if (declared === 0 || declared === 0xffffffff) {
      if (total === undefined) return this.refuse();
      size = Math.max(0, total - bodyStart);
    } else if (total !== undefined && bodyStart + declared > total) {
      size = Math.max(0, total - bodyStart);
    }
    const format = this.format;
    if (!format) return this.refuse(); // the format comes later, or not at all
    const { code, channelCount, sampleRate, blockAlign, bitsPerSample } = format;
    const decode = sampleDecoder(code, bitsPerSample);
    if (!decode || channelCount === 0 || channelCount > maxChannels || sampleRate === 0) {
      return this.refuse();
    }
    this.stride = Math.max(blockAlign, (bitsPerSample / 8) * channelCount);
    this.frames = Math.floor(size / this.stride);
    this.decode = decode;
    for (let c = 0; c < channelCount; c++) {
      this.channels.push(new Float32Array(this.decodes(c) ? this.frames : 0));
    }
    if (this.makePeaks && this.frames > 0) {
      const fused = code === formatPcm && bitsPerSample === 16;
      const blocks = Math.ceil(this.frames / blockFrames);
      this.tracks = this.channels.map((channel) =>
        fused && channel.length > 0
          ? {
              min: new Float32Array(blocks),
              max: new Float32Array(blocks),
              low: 32768,
              high: -32769,
            }
          : null,
      );
      this.growing = this.channels.map((channel) =>
        !fused && channel.length > 0 ? new GrowingBlockPeaks(channel) : null,
      );
    }
    this.dataStart = bodyStart;
    this.walk = bodyStart + size + (size % 2);
    this.phase = this.frames === 0 ? "after" : "samples";
  }

  /** Decodes the frames that `part` (at file `offset`) completes; answers where samples end in it. */
  private takeSamples(part: Uint8Array, offset: number): number {
    const stride = this.stride;
    let at = this.dataStart + this.decoded * stride + this.carry.length - offset;
    if (this.carry.length > 0) {
      const frame = new Uint8Array(Math.min(stride, this.carry.length + part.length));
      frame.set(this.carry);
      frame.set(part.subarray(0, frame.length - this.carry.length), this.carry.length);
      at = frame.length - this.carry.length;
      if (frame.length < stride) {
        this.carry = frame;
        return part.length;
      }
      this.carry = new Uint8Array(0);
      this.decodeFrames(frame, 0, 1);
    }
    if (at >= part.length) return part.length;
    const count = Math.min(Math.floor((part.length - at) / stride), this.frames - this.decoded);
    if (count > 0) this.decodeFrames(part, at, count);
    at += count * stride;
    if (this.decoded < this.frames) {
      this.carry = part.slice(at);
      return part.length;
    }
    // Every frame is in; walking goes on after the sound data.
    this.phase = "after";
    return at;
  }

  private decodeFrames(bytes: Uint8Array, start: number, count: number): void {
    const from = this.decoded;
    const views = this.channels.map((channel) => channel.subarray(from, from + count));
    if (this.tracks.some((track) => track !== null)) {
      this.tracks.forEach((track, c) => {
        if (track) decodeS16WithPeaks(bytes, start + 2 * c, this.stride, views[c], from, track);
      });
    } else if (this.share.count === 1) {
      this.decode!(bytes, start, this.stride, views);
    } else {
      // One channel at a time: its samples start that many sample sizes into each frame.
      const size = this.format!.bitsPerSample / 8;
      views.forEach((view, c) => {
        if (this.decodes(c)) this.decode!(bytes, start + c * size, this.stride, [view]);
      });
    }
    this.decoded += count;
    for (const growing of this.growing) growing?.advance(this.decoded);
  }
}
