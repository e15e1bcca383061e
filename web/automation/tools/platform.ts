/** What the page tools need beyond the editor context: decoding, resampling and native calls. */
import type { Resampler } from "../../engine/resampler";
import type { AudioDecoder } from "./audio";

export interface ToolPlatform {
  /** Whether the page runs inside the desktop shell. */
  readonly isDesktop: boolean;
  /** Decodes a sound file's bytes. */
  readonly decode: AudioDecoder;
  /** The page's band-limited resampler. */
  readonly resample: Resampler;
  /** Calls a native command with JSON arguments. */
  readonly invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
}
