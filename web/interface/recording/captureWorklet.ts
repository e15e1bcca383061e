/**
 * The capture worklet script, loaded into each take's own audio context: the processor
 * "wug-capture" hands the input to the page in blocks (see CaptureBlocks) and writes no output.
 * Runs on the audio rendering thread; it shares nothing with the page but messages.
 */
import { CaptureBlocks } from "./captureBlocks";

// The audio worklet scope's globals, which the DOM typings do not describe.
declare abstract class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(
  name: string,
  processor: new () => AudioWorkletProcessor & {
    process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean;
  },
): void;

class CaptureProcessor extends AudioWorkletProcessor {
  private readonly blocks = new CaptureBlocks((message, transfer) =>
    this.port.postMessage(message, transfer),
  );

  constructor() {
    super();
    this.port.onmessage = (event: MessageEvent) => this.blocks.receive(event.data);
  }

  process(inputs: Float32Array[][]): boolean {
    return this.blocks.process(inputs);
  }
}

registerProcessor("wug-capture", CaptureProcessor);
