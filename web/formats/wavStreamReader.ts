import { adoptBlockPeaks } from "../engine/blockPeaks";
import { Sound, SoundTooLongError, maxChannels, maxSoundFrames } from "../engine/sound";
import type { BitDepth, DecodedAudio } from "./decodedAudio";
import {
  channelDecoding,
  closePeakTrack,
  hasChannelDecoder,
  type ChannelDecoding,
} from "./wavChannelDecoders";
import { soundDataSize, type WavFormat } from "./wavChunks";
import { ds64DataSize, formatExtensible, hasCode, isWav } from "./wavFormat";
import { savedDepth } from "./wavReader";

/** The block peaks of one channel: the smallest and largest sample of every 256-frame block. */
export interface ChannelPeaks {
  readonly min: Float32Array;
  readonly max: Float32Array;
}

/**
 * Reads a WAV file that arrives a part at a time, so that a long sound is never held whole as
 * bytes beside its samples: each part is decoded into the channels as it comes and can then be
 * dropped. It makes the channels' block peaks in the same pass.
 *
 * What it gives is exactly what `readWav` gives for the whole file, or nothing. A file whose
 * reading depends on bytes not yet seen, or that `readWav` refuses, is left to the reader of whole
 * files: `accepting` turns false and `finish` answers null. That covers a format chunk after the
 * sound data, a second "data" or "fmt " chunk after it, sound data that runs to the end of the file
 * when that end is not known in advance, a file that ends inside the sound data, and every
 * encoding and damage that `readWav` refuses. A sound longer than the page can hold fails as it
 * fails whole: `failure` says why, as soon as the header and the file's length show it.
 */
export class WavStreamReader {
  /** Bytes taken so far: the file offset of the next byte `push` expects. */
  private received = 0;
  /** The file offset of the next header item: the RIFF header, a chunk header or format fields. */
  private walk = 0;
  /** The start of an item that straddles two parts (it begins at `walk`). */
  private stash = new Uint8Array(0);
  private phase: "riff" | "chunks" | "ds64" | "format" | "samples" | "after" | "refused" = "riff";
  private failed: string | null = null;
  /** The sound data's size that a 64-bit file's "ds64" chunk states, and where that chunk ends. */
  private stated64: number | undefined;
  private ds64End = 0;
  /** The format chunk's declared size while its fields are read. */
  private formatSize = 0;
  private format: WavFormat | null = null;
  /** One per channel; null for the channels of other shares. */
  private decodings: (ChannelDecoding | null)[] = [];
  private sampleBytes = 0;
  private dataStart = 0;
  /** The size the "data" chunk declares. */
  private declaredSize = 0;
  private stride = 0;
  private frames = 0;
  private decoded = 0;
  /** A frame that straddles two parts: its first `carried` bytes, then the rest once they come. */
  private carry = new Uint8Array(0);
  private carried = 0;

  /**
   * `totalLength`, when known, lets sound data that runs to the end of the file be read too.
   * `share` splits the decoding between readers that run at the same time: this one decodes the
   * channels whose number modulo `share.count` is `share.index`, and `finishShare` gives them.
   */
  constructor(
    private readonly totalLength?: number,
    private readonly share: { index: number; count: number } = { index: 0, count: 1 },
  ) {}

  /** False once the file is known to need the reader of whole files, or to fail; later parts are
   * ignored. */
  get accepting(): boolean {
    return this.phase !== "refused";
  }

  /** The sentence the file fails with, whole or in parts, once that is known; otherwise null. */
  get failure(): string | null {
    return this.failed;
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

  /**
   * The end of the file: the decoded audio, whose channels come with their block peaks in the
   * engine's cache; or null when the reader of whole files must read it.
   */
  finish(): DecodedAudio | null {
    const share = this.finishShare();
    if (!share) return null;
    share.channels.forEach((channel, c) => {
      const peaks = share.peaks[c];
      if (peaks) adoptBlockPeaks(channel, peaks.min, peaks.max);
    });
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
    /** The block peaks of this reader's channels; null for the others, and for an empty sound. */
    peaks: (ChannelPeaks | null)[];
  } | null {
    if (this.phase !== "samples" && this.phase !== "after") return null;
    if (this.totalLength !== undefined && this.received !== this.totalLength) return null;
    if (this.decoded < this.frames) return null; // the file ends inside the sound data
    if (this.totalLength === undefined && this.overflowed()) return null;
    const { code, sampleRate, bitsPerSample } = this.format!;
    const decodings = this.decodings;
    this.decodings = [];
    const channels = decodings.map((decoding) => decoding?.samples ?? new Float32Array(0));
    const peaks = decodings.map((decoding): ChannelPeaks | null => {
      if (!decoding || this.frames === 0) return null;
      closePeakTrack(decoding.track, this.frames);
      return { min: decoding.track.min, max: decoding.track.max };
    });
    return { sampleRate, bitDepth: savedDepth(code, bitsPerSample), channels, peaks };
  }

  /**
   * Whether the file, read to its end without its length known beforehand, turns out longer than
   * its "data" chunk could say: the sound data then runs to the end (see `soundDataSize`), more
   * than was decoded. A sound too long to hold fails; any other is left to the whole reader.
   */
  private overflowed(): boolean {
    const size = soundDataSize(this.dataStart, this.declaredSize, this.received, this.stated64);
    if (size <= this.declaredSize) return false;
    const frames = Math.floor(size / this.stride);
    if (frames > maxSoundFrames) this.fail(new SoundTooLongError(this.format!.sampleRate));
    else this.refuse();
    return true;
  }

  /** Whether this reader decodes channel `c`. */
  private decodes(c: number): boolean {
    return c % this.share.count === this.share.index;
  }

  /** The file cannot be read at all, whole or in parts. */
  private fail(error: Error): void {
    this.failed = error.message;
    this.refuse();
  }

  private refuse(): void {
    this.phase = "refused";
    this.decodings = [];
    this.stash = new Uint8Array(0);
    this.carry = new Uint8Array(0);
  }

  /** Bytes the item at `walk` needs. */
  private needed(): number {
    if (this.phase === "riff") return 12;
    if (this.phase === "ds64") return 16;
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
      case "ds64":
        this.stated64 = ds64DataSize(view, 0);
        this.walk = this.ds64End;
        this.phase = "chunks";
        return;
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
    } else if (hasCode(item, 0, "ds64") && size >= 16) {
      this.phase = "ds64";
      this.ds64End = bodyStart + size + (size % 2);
      this.walk = bodyStart;
      return;
    }
    this.walk = bodyStart + size + (size % 2);
  }

  private startSamples(bodyStart: number, declared: number): void {
    const total = this.totalLength;
    const stated64 = declared === 0xffffffff ? this.stated64 : undefined;
    if (
      total === undefined &&
      stated64 === undefined &&
      (declared === 0 || declared === 0xffffffff)
    ) {
      return this.refuse();
    }
    const size =
      total === undefined
        ? (stated64 ?? declared)
        : soundDataSize(bodyStart, declared, total, this.stated64);
    const format = this.format;
    if (!format) return this.refuse(); // the format comes later, or not at all
    const { code, channelCount, sampleRate, blockAlign, bitsPerSample } = format;
    if (
      !hasChannelDecoder(code, bitsPerSample) ||
      channelCount === 0 ||
      channelCount > maxChannels ||
      sampleRate === 0
    ) {
      return this.refuse();
    }
    this.sampleBytes = bitsPerSample / 8;
    this.stride = Math.max(blockAlign, this.sampleBytes * channelCount);
    this.frames = Math.floor(size / this.stride);
    if (this.frames > maxSoundFrames) {
      // Without the file's length the declared size may run past its end, and the whole reader
      // reads what there is.
      if (total === undefined) return this.refuse();
      return this.fail(new SoundTooLongError(sampleRate));
    }
    for (let c = 0; c < channelCount; c++) {
      this.decodings.push(
        this.decodes(c) ? channelDecoding(code, bitsPerSample, this.frames) : null,
      );
    }
    this.carry = new Uint8Array(this.stride);
    this.dataStart = bodyStart;
    this.declaredSize = declared;
    this.walk = bodyStart + size + (size % 2);
    this.phase = this.frames === 0 ? "after" : "samples";
  }

  /** Decodes the frames that `part` (at file `offset`) completes; answers where its samples end. */
  private takeSamples(part: Uint8Array, offset: number): number {
    const stride = this.stride;
    let at = this.dataStart + this.decoded * stride + this.carried - offset;
    if (this.carried > 0) {
      const taken = Math.min(stride - this.carried, part.length);
      this.carry.set(part.subarray(0, taken), this.carried);
      this.carried += taken;
      if (this.carried < stride) return part.length;
      this.carried = 0;
      this.decodeFrames(this.carry, 0, 1);
      at = taken;
    }
    if (at >= part.length) return part.length;
    let count = Math.min(Math.floor((part.length - at) / stride), this.frames - this.decoded);
    if (this.decoded === 0 && count > 1) {
      // The first frame alone, so that the decoder has run to its end once before the optimizing
      // tiers compile it in the middle of its first long loop: code they have never seen run
      // would throw them out of the compiled loop at the end of every later call.
      this.decodeFrames(part, at, 1);
      at += stride;
      count--;
    }
    if (count > 0) this.decodeFrames(part, at, count);
    at += count * stride;
    if (this.decoded < this.frames) {
      this.carry.set(part.subarray(at));
      this.carried = part.length - at;
      return part.length;
    }
    // Every frame is in; walking goes on after the sound data.
    this.phase = "after";
    return at;
  }

  /** Decodes `count` frames from `start` in `bytes` into this reader's channels. */
  private decodeFrames(bytes: Uint8Array, start: number, count: number): void {
    const from = this.decoded;
    const decodings = this.decodings;
    for (let c = 0; c < decodings.length; c++) {
      const decoding = decodings[c];
      if (decoding) {
        const { decode, samples, track } = decoding;
        decode(bytes, start + c * this.sampleBytes, this.stride, samples, from, count, track);
      }
    }
    this.decoded += count;
  }
}
