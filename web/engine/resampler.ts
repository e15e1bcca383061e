import { round } from "./rounding";
import { Sound } from "./sound";
import { resamplerRequiredText } from "./texts";

/** Any asynchronous conversion of a sound to another sample rate. */
export type Resampler = (sound: Sound, sampleRate: number) => Promise<Sound>;

/** The parts of an audio buffer of the web platform that the offline rendering uses. */
export interface RenderedAudio {
  readonly numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
  copyToChannel(source: Float32Array, channel: number): void;
}

/** The parts of the web platform's offline audio rendering context that resampling uses. */
export interface OfflineRendering {
  readonly destination: unknown;
  createBuffer(channels: number, length: number, sampleRate: number): RenderedAudio;
  createBufferSource(): {
    buffer: RenderedAudio | null;
    connect(destination: never): unknown;
    start(when?: number): void;
  };
  startRendering(): Promise<RenderedAudio>;
}

/** What band-limited resampling needs from the platform; the page's wiring supplies it. */
export interface ResamplingPlatform {
  /** Whether the page runs inside the desktop shell. */
  readonly isDesktop: boolean;
  /** Calls a native command with a raw byte body and headers; resolves with the answer's bytes. */
  readonly invokeBytes: (
    command: string,
    body: Uint8Array,
    headers: Record<string, string>,
  ) => Promise<ArrayBuffer | Uint8Array>;
  /** Encodes a sound as a WAV file of the bit depth. */
  readonly writeWav: (sound: Sound, bitDepth: number) => Uint8Array;
  /** Decodes a WAV file. */
  readonly readWav: (bytes: Uint8Array) => { readonly sound: Sound };
  /** Makes an offline rendering context (the browser's OfflineAudioContext); absent where there is none. */
  readonly createOfflineRendering?: (
    channels: number,
    length: number,
    sampleRate: number,
  ) => OfflineRendering;
}

/**
 * Makes `bandLimitedResample`: on the desktop the native command `resample_sound` converts a
 * 32-bit float WAV of the sound; in a plain browser the platform's offline rendering does.
 * A sound already at the rate comes back as it is.
 */
export function makeBandLimitedResample(platform: ResamplingPlatform): Resampler {
  return async function bandLimitedResample(sound: Sound, sampleRate: number): Promise<Sound> {
    if (sound.sampleRate === sampleRate) return sound;
    if (platform.isDesktop) {
      const answer = await platform.invokeBytes("resample_sound", platform.writeWav(sound, 32), {
        "x-wug-rate": String(sampleRate),
      });
      return platform.readWav(answer instanceof Uint8Array ? answer : new Uint8Array(answer)).sound;
    }
    return renderOffline(platform, sound, sampleRate);
  };
}

async function renderOffline(
  platform: ResamplingPlatform,
  sound: Sound,
  sampleRate: number,
): Promise<Sound> {
  const create = platform.createOfflineRendering;
  if (!create) throw new Error(resamplerRequiredText);
  const count = sound.channelCount;
  const length = round(sound.duration * sampleRate);
  // The platform refuses zero-length buffers; nothing needs rendering then.
  if (length === 0) return Sound.empty(sampleRate, count);
  const context = create(count, length, sampleRate);
  const input = context.createBuffer(count, sound.length, sound.sampleRate);
  sound.channels.forEach((channel, k) => input.copyToChannel(channel, k));
  const player = context.createBufferSource();
  player.buffer = input;
  player.connect(context.destination as never);
  player.start(0);
  const rendered = await context.startRendering();
  const channels: Float32Array[] = [];
  for (let k = 0; k < rendered.numberOfChannels; k++)
    channels.push(rendered.getChannelData(k).slice());
  return new Sound(sampleRate, channels);
}
