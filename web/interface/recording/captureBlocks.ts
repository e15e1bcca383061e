/**
 * The capture worklet's buffering, apart from the audio worklet itself so that it can be tested:
 * gathers the input's render quanta into blocks of 4,096 frames and posts each block as copies
 * whose storage moves with the message. Runs on the audio rendering thread.
 */

/** Frames per posted block (the last block of a take may be shorter). */
export const captureBlockFrames = 4096;
/** Input channels beyond this many are not captured. */
export const maxCaptureChannels = 8;

/** The worklet's messages to the page. */
export type CaptureMessage = { channels: Float32Array[] } | { stopped: true };

export type PostCaptureMessage = (message: CaptureMessage, transfer: Transferable[]) => void;

export class CaptureBlocks {
  /** One block buffer per captured channel. */
  buffers: Float32Array[] = [];
  /** Frames filled in the buffers. */
  offset = 0;
  stopped = false;

  constructor(private readonly post: PostCaptureMessage) {}

  /** One render call: answers false once stopped (the processor may then be discarded). */
  process(inputs: readonly (readonly Float32Array[])[]): boolean {
    if (this.stopped) return false;
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const n = Math.min(maxCaptureChannels, input.length);
    if (this.buffers.length !== n) {
      this.flush();
      this.buffers = Array.from({ length: n }, () => new Float32Array(captureBlockFrames));
    }
    const frames = input[0].length;
    let done = 0;
    while (done < frames) {
      const take = Math.min(frames - done, captureBlockFrames - this.offset);
      for (let c = 0; c < n; c++) {
        this.buffers[c].set(input[c].subarray(done, done + take), this.offset);
      }
      this.offset += take;
      done += take;
      if (this.offset === captureBlockFrames) this.flush();
    }
    return true;
  }

  /** Posts the frames gathered so far, if any. */
  flush(): void {
    if (this.offset === 0) return;
    const channels = this.buffers.map((buffer) => buffer.slice(0, this.offset));
    this.offset = 0;
    this.post(
      { channels },
      channels.map((channel) => channel.buffer),
    );
  }

  /** A message from the page: the first stop posts what is left, then the `stopped` message. */
  receive(data: unknown): void {
    if (this.stopped || !isStopMessage(data)) return;
    this.flush();
    this.stopped = true;
    this.post({ stopped: true }, []);
  }
}

function isStopMessage(data: unknown): boolean {
  return typeof data === "object" && data !== null && (data as { stop?: unknown }).stop === true;
}
