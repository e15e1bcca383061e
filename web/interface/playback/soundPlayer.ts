/**
 * The page's one playback engine: plays a frame range of a sound through the shared audio context,
 * one range at a time. Runs on the page's thread; the only wait is for the context to resume, and
 * the generation counter makes the latest play or stop win.
 */
import type { Sound } from "../../engine/sound";
import { playedPosition, wholeFrames } from "./playbackRange";
import { sharedAudioContext } from "../editor/sharedAudioContext";

export class SoundPlayer {
  /** The buffer source now playing; null when nothing plays. */
  source: AudioBufferSourceNode | null = null;
  /** The linear gain to apply. */
  volume = 1;
  /** The one gain node, made at the first play and reused by every later one. */
  gain: GainNode | null = null;
  /** Increased by every stop; a play that finds it changed after waiting gives up. */
  generation = 0;
  /** The frame range being played (`to` exclusive). */
  from = 0;
  to = 0;
  /** The sample rate of the sound being played. */
  rate = 0;
  /** The context time at which the source started. */
  started = 0;
  private context: BaseAudioContext | null = null;

  constructor(private readonly getContext: () => AudioContext = sharedAudioContext) {}

  get playing(): boolean {
    return this.source !== null;
  }

  /** The fractional frame now playing, or null when nothing plays. */
  get position(): number | null {
    if (!this.source || !this.context) return null;
    const range = { start: this.from, end: this.to };
    return playedPosition(range, this.context.currentTime - this.started, this.rate);
  }

  /**
   * Plays frames start (inclusive) to end (exclusive) of a sound; answers whether playback started.
   * `onEnd` runs once when the range has played to its end, never after a stop.
   */
  async play(sound: Sound, start: number, end: number, onEnd: () => void): Promise<boolean> {
    this.stop();
    const generation = this.generation;
    if (!(end > start)) return false;
    const context = this.getContext();
    if (context.state === "suspended") {
      await context.resume();
      if (generation !== this.generation) return false;
    }
    const { first, count } = wholeFrames({ start, end });
    // A range inside one frame holds no whole frame to copy.
    if (count === 0) return false;
    if (!this.gain) {
      this.gain = context.createGain();
      this.gain.connect(context.destination);
    }
    this.gain.gain.value = this.volume;
    const buffer = context.createBuffer(sound.channelCount, count, sound.sampleRate);
    sound.channels.forEach((samples, c) => {
      buffer.getChannelData(c).set(samples.subarray(first, first + count));
    });
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.gain);
    source.onended = () => {
      if (this.source !== source) return;
      this.source = null;
      onEnd();
    };
    this.context = context;
    this.from = start;
    this.to = end;
    this.rate = sound.sampleRate;
    this.started = context.currentTime;
    this.source = source;
    source.start();
    return true;
  }

  /** Stops at once without calling the end callback; harmless when nothing plays. */
  stop(): void {
    this.generation++;
    const source = this.source;
    if (!source) return;
    this.source = null;
    source.onended = null;
    try {
      source.stop();
    } catch {
      // A source that cannot be stopped has ended already.
    }
  }

  /** Sets the linear gain, also of a playback in progress. */
  setVolume(gain: number): void {
    this.volume = gain;
    if (this.gain) this.gain.gain.value = gain;
  }
}
