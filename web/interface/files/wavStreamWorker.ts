/**
 * The worker that decodes a long WAV file while the page reads it: it takes the file's parts in
 * order, decodes each into the channels and hands the part's memory back for the next one; at the
 * end it hands the channels over, with the block peaks it made of them while decoding. It shares
 * nothing with the page but messages.
 */
import { WavStreamReader } from "../../formats/wavStreamReader";
import type { StreamReply, StreamRequest } from "./streamDecoders";

// The worker scope's globals, which the DOM typings do not describe.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<StreamRequest>) => void) | null;
  postMessage(message: StreamReply, transfer?: Transferable[]): void;
};

let reader = new WavStreamReader();

scope.onmessage = ({ data }) => {
  if (data.kind === "start") {
    // The reader makes the block peaks while decoding: the waveform view and the sound's peak
    // read them, so the page need not scan an hour of samples once it has the channels.
    reader = new WavStreamReader(data.totalLength, data.share);
  } else if (data.kind === "part") {
    reader.push(data.bytes);
    const spare = data.bytes.buffer;
    scope.postMessage(
      {
        kind: "taken",
        progress: reader.progress,
        accepting: reader.accepting,
        failure: reader.failure,
        spare,
      },
      [spare],
    );
  } else {
    const share = reader.finishShare();
    if (!share) {
      scope.postMessage({ kind: "done", channels: null, failure: reader.failure });
      return;
    }
    const moved = [
      ...share.channels.map((channel) => channel.buffer),
      ...share.peaks.flatMap((peaks) => (peaks ? [peaks.min.buffer, peaks.max.buffer] : [])),
    ] as ArrayBuffer[];
    scope.postMessage({ kind: "done", ...share }, moved);
  }
};
