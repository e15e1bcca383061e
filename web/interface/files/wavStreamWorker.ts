/**
 * The worker that decodes a long WAV file while the page reads it: it takes the file's parts in
 * order, decodes each into the channels and hands the part's memory back for the next one; at the
 * end it hands the channels over. It shares nothing with the page but messages.
 */
import { GrowingBlockPeaks } from "../../engine/blockPeaks";
import { WavStreamReader } from "../../formats/wavStreamReader";
import type { StreamReply, StreamRequest } from "./streamDecoders";

// The worker scope's globals, which the DOM typings do not describe.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<StreamRequest>) => void) | null;
  postMessage(message: StreamReply, transfer?: Transferable[]): void;
};

let reader = new WavStreamReader();
/** The block peaks of this worker's channels, made as they fill: the waveform view and the
 * sound's peak read them, so the page need not scan an hour of samples once it has them. */
let growing: (GrowingBlockPeaks | null)[] = [];

scope.onmessage = ({ data }) => {
  if (data.kind === "start") {
    reader = new WavStreamReader(data.totalLength, data.share);
    growing = [];
  } else if (data.kind === "part") {
    reader.push(data.bytes);
    if (growing.length === 0) {
      growing = reader.filling.map((channel) =>
        channel.length > 0 ? new GrowingBlockPeaks(channel) : null,
      );
    }
    for (const peaks of growing) peaks?.advance(reader.decodedFrames);
    const spare = data.bytes.buffer;
    scope.postMessage(
      { kind: "taken", progress: reader.progress, accepting: reader.accepting, spare },
      [spare],
    );
  } else {
    const share = reader.finishShare();
    if (!share) {
      scope.postMessage({ kind: "done", channels: null });
      return;
    }
    const peaks = share.channels.map((channel, c) => {
      const made = growing[c];
      if (!made || channel.length === 0) return null;
      made.advance(channel.length);
      return { min: made.min, max: made.max };
    });
    const moved = [
      ...share.channels.map((channel) => channel.buffer),
      ...peaks.flatMap((p) => (p ? [p.min.buffer, p.max.buffer] : [])),
    ] as ArrayBuffer[];
    scope.postMessage({ kind: "done", ...share, peaks }, moved);
  }
};
