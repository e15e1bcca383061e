/**
 * Sounds the native side queues for opening (files named on the command line, handed over by a
 * second launch or by the system): drained at start and on every "wug-open-sounds" event. Each
 * drain is one batch that opens its files one after another, and the files of it that failed
 * are told again together when it ends. A drain starts at once, not behind the drains before it:
 * files handed over later open while a long or stuck file of an earlier batch is still opening
 * (the native side ends a decoding that stops answering, which fails only that file).
 */
import type { OpenedSound } from "../editor/editorState";
import type { OpenedFile } from "../editor/filePickers";
import type { SoundFile } from "../editor/soundFile";
import type { OpenFailure } from "./openFailures";

export const openSoundsEvent = "wug-open-sounds";

export interface OpenQueueLinks {
  /** Takes the waiting records, in queue order, and empties the native queue. */
  take(): Promise<OpenedSound[] | null>;
  read(record: OpenedSound): Promise<OpenedFile>;
  open(file: SoundFile, handle: OpenedSound): Promise<unknown>;
  report(error: unknown): void;
  /** Told once at the end of a drain in which files failed, with each of them in order. */
  reportFailures(failures: OpenFailure[]): void;
  /** Subscribes to the native event; each event asks for one drain. */
  subscribe(onEvent: () => void): void;
}

export interface OpenQueue {
  /** Runs one drain; resolves when it has run. */
  drain(): Promise<void>;
}

/** Subscribes first, then drains at once for files queued before the page was ready. */
export function watchOpenRequests(links: OpenQueueLinks): OpenQueue {
  const drain = async (): Promise<void> => {
    let records: OpenedSound[] | null;
    try {
      records = await links.take();
    } catch (error) {
      links.report(error);
      return;
    }
    const failures: OpenFailure[] = [];
    for (const record of records ?? []) {
      try {
        const opened = await links.read(record);
        await links.open(opened.file, record);
      } catch (error) {
        links.report(error);
        failures.push({ name: record.name, error });
      }
    }
    if (failures.length > 0) links.reportFailures(failures);
  };
  links.subscribe(() => void drain());
  void drain();
  return { drain };
}
