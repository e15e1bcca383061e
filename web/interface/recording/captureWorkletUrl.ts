/// <reference types="vite/client" />
/**
 * Where the capture worklet script is served: the build emits it as a file of its own, with its
 * imports bundled in, because an audio worklet loads a whole script by URL.
 */
import url from "./captureWorklet.ts?worker&url";

export const captureWorkletUrl: string = url;
