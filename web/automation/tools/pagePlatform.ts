/** The page tools' platform in the running page: the shell's commands and the web audio facilities. */
import { makeBandLimitedResample, type OfflineRendering } from "../../engine/resampler";
import { readWav } from "../../formats/wavReader";
import { writeWav } from "../../formats/wavWriter";
import { invoke, invokeBytes, isDesktop } from "../../shell";
import type { AudioDecoder } from "./audio";
import type { ToolPlatform } from "./platform";

export function pageToolPlatform(decode: AudioDecoder): ToolPlatform {
  return {
    isDesktop,
    decode,
    // Band-limited: the native FFmpeg command on the desktop, offline rendering in a browser.
    resample: makeBandLimitedResample({
      isDesktop,
      invokeBytes: (command, body, headers) => invokeBytes<ArrayBuffer>(command, body, headers),
      writeWav,
      readWav,
      createOfflineRendering: (channels, length, sampleRate) =>
        new OfflineAudioContext(channels, length, sampleRate) as unknown as OfflineRendering,
    }),
    invoke: (command, args) => invoke(command, args),
  };
}
