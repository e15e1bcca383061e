/**
 * One take: opens an audio input, captures it through the capture worklet in its own audio
 * context, keeps the blocks up to the memory cap and joins them into a sound when the take ends.
 * Runs on the page's thread; the worklet runs on the audio thread and only sends messages.
 */
import { Sound } from "../../engine/sound";
import {
  inputDisconnectedWarning,
  inputStoppedWarning,
  memoryLimitWarning,
  needsSecureInputText,
} from "./texts";
import { blockChannels, TakeBuffer } from "./takeBuffer";

/** Called for each kept block with its channels and the capture rate. */
export type RecorderDataCallback = (channels: Float32Array[], sampleRate: number) => void;

/** What a take needs of the platform. */
export interface RecorderPlatform {
  /** The platform's media devices; missing where input is not allowed (an insecure page). */
  readonly mediaDevices: MediaDevices | undefined;
  /** A new audio context for one take, at the platform's own rate. */
  createContext(): AudioContext;
  /** The URL of the capture worklet script. */
  readonly workletUrl: string | URL;
}

/** The name under which the capture worklet registers its processor. */
export const captureProcessorName = "wug-capture";

export class SoundRecorder {
  /** Seconds captured so far. */
  duration = 0;
  /** The message to show after the take, when capture ended early. */
  warning = "";
  stopRequested = false;
  stopSent = false;
  stream: MediaStream | null = null;
  context: AudioContext | null = null;
  node: AudioWorkletNode | null = null;
  source: MediaStreamAudioSourceNode | null = null;
  private readonly take = new TakeBuffer();
  private finished = false;
  private rate = 0;
  private settle: { resolve(sound: Sound): void; reject(error: unknown): void } | null = null;
  private readonly onTrackEnded = (): void => {
    this.warning = inputDisconnectedWarning;
    this.stop();
  };

  constructor(
    readonly onData: RecorderDataCallback,
    private readonly platform: RecorderPlatform,
  ) {}

  /**
   * Opens the input (a device id, or empty for the system default) and starts capturing. Answers
   * once the input is open; its `sound` settles with the finished take, possibly empty.
   */
  async start(deviceId: string): Promise<{ sound: Promise<Sound> }> {
    const media = this.platform.mediaDevices;
    if (!media?.getUserMedia) throw new Error(needsSecureInputText);
    const audio: MediaTrackConstraints = {
      channelCount: { ideal: 2 },
      echoCancellation: false,
      noiseSuppression: false,
      autoGainControl: false,
    };
    if (deviceId) audio.deviceId = { exact: deviceId };
    this.stream = await media.getUserMedia({ audio });
    if (this.stopRequested) {
      this.release();
      this.finished = true;
      return { sound: Promise.resolve(Sound.empty()) };
    }
    try {
      return await this.capture(this.stream);
    } catch (error) {
      this.release();
      throw error;
    }
  }

  /** Asks the take to end; the worklet sends what it holds and then says it has stopped. */
  stop(): void {
    if (this.stopRequested && this.stopSent) return;
    this.stopRequested = true;
    if (!this.node) return;
    this.stopSent = true;
    this.node.port.postMessage({ stop: true });
  }

  private async capture(stream: MediaStream): Promise<{ sound: Promise<Sound> }> {
    const context = this.platform.createContext();
    this.context = context;
    this.rate = context.sampleRate;
    await context.resume();
    await context.audioWorklet.addModule(this.platform.workletUrl);
    const node = new AudioWorkletNode(context, captureProcessorName, { outputChannelCount: [1] });
    this.node = node;
    const sound = new Promise<Sound>((resolve, reject) => {
      this.settle = { resolve, reject };
    });
    node.port.onmessage = (event: MessageEvent) => this.receive(event.data);
    node.onprocessorerror = () => {
      this.warning = inputStoppedWarning;
      this.finish();
    };
    this.source = context.createMediaStreamSource(stream);
    this.source.connect(node);
    node.connect(context.destination);
    const tracks = stream.getAudioTracks();
    for (const track of tracks) track.addEventListener("ended", this.onTrackEnded);
    if (this.stopRequested || tracks.every((track) => track.readyState === "ended")) this.stop();
    // Wrapped, so that answering does not wait for the take.
    return { sound };
  }

  private receive(data: unknown): void {
    if (this.finished) return;
    if (
      typeof data === "object" &&
      data !== null &&
      (data as { stopped?: unknown }).stopped === true
    ) {
      this.finish();
      return;
    }
    const channels = blockChannels(data);
    if (!channels) return;
    if (!this.take.offer(channels)) {
      this.warning = memoryLimitWarning;
      this.stop();
      return;
    }
    this.duration = this.take.frames / this.rate;
    this.onData(channels, this.rate);
  }

  /** Ends the take once: releases the input and the context, then joins the kept blocks. */
  private finish(): void {
    if (this.finished) return;
    this.finished = true;
    this.release();
    const settle = this.settle;
    if (!settle) return;
    try {
      settle.resolve(this.take.build(this.rate));
    } catch (error) {
      settle.reject(error);
    }
  }

  /** Releases everything opened so far; failures are ignored. */
  private release(): void {
    const ignore = (step: () => unknown): void => {
      try {
        const result = step();
        if (result instanceof Promise) result.catch(() => {});
      } catch {
        // Releasing goes on with the next resource.
      }
    };
    const { node, source, stream, context } = this;
    if (node) ignore(() => node.disconnect());
    if (source) ignore(() => source.disconnect());
    if (stream) {
      for (const track of stream.getTracks()) {
        track.removeEventListener("ended", this.onTrackEnded);
        ignore(() => track.stop());
      }
    }
    if (node) {
      ignore(() => {
        node.port.onmessage = null;
        node.port.close();
      });
    }
    if (context && context.state !== "closed") ignore(() => context.close());
  }
}

/** The browser's own platform for takes. */
export function browserRecorderPlatform(workletUrl: string | URL): RecorderPlatform {
  return {
    mediaDevices: typeof navigator === "undefined" ? undefined : navigator.mediaDevices,
    createContext: () => new AudioContext(),
    workletUrl,
  };
}
