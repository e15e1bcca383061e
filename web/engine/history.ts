import type { Layer } from "./layer";
import type { Sound } from "./sound";

/** A selection in frames of the active layer's sound; `start` = `end` is a cursor. */
export interface SelectionRange {
  start: number;
  end: number;
}

/** One snapshot of a document: its layer list by reference, the active layer and the selection. */
export interface HistoryState {
  /** The layer list, held by reference; such lists are never changed in place. */
  readonly layers?: readonly Layer[];
  /** The one sound of a snapshot that holds no layer list. */
  readonly sound?: Sound;
  activeIndex: number;
  sel: SelectionRange;
  readonly label: string;
}

/** A snapshot as the document takes it, before the history gives it a label. */
export type Snapshot = Omit<HistoryState, "label">;

/** The most states a history keeps. */
export const maxHistoryStates = 100;
/** The most bytes of distinct sample buffers a history keeps alive (768 MiB). */
export const maxHistoryBytes = 805_306_368;

/** The distinct sample buffers (by identity) of every channel of every sound the states hold. */
function buffersOf(states: readonly HistoryState[]): Set<ArrayBufferLike> {
  const seen = new Set<ArrayBufferLike>();
  const add = (sound: Sound) => {
    for (const channel of sound.channels) seen.add(channel.buffer);
  };
  for (const state of states) {
    if (state.layers) for (const layer of state.layers) add(layer.sound);
    else if (state.sound) add(state.sound);
  }
  return seen;
}

/** The full allocated size of each buffer, added up. */
function bytesOf(buffers: Iterable<ArrayBufferLike>): number {
  let total = 0;
  for (const buffer of buffers) total += buffer.byteLength;
  return total;
}

/**
 * A document's bounded list of labelled snapshots with a current position, undo and redo, and a
 * saved mark from which the dirty state follows. Used from the page's single thread.
 */
export class UndoHistory {
  /** Oldest first. */
  states: HistoryState[] = [];
  /** The position of the current state; −1 before the first `reset`. */
  index = -1;
  /** The state last saved or loaded, by identity, or null. */
  saved: HistoryState | null = null;
  /** Called after every change of position, list or saved mark. */
  onChange: (() => void) | null = null;
  /**
   * Called when states leave the list (a commit's lost redo tail, the trim) with the bytes of the
   * sample buffers that only those states held, if any: memory the page may now get back.
   */
  onRelease: ((bytes: number) => void) | null = null;

  constructor(
    readonly capture: () => Snapshot,
    readonly apply: (state: HistoryState) => void,
  ) {}

  get current(): HistoryState | undefined {
    return this.states[this.index];
  }

  /** Whether the current state is not the very state last saved. */
  get dirty(): boolean {
    return this.current !== this.saved;
  }

  /** Starts over with one state, taken now and marked saved. */
  reset(label: string): void {
    const state = this.snapshot(label);
    const dropped = this.states;
    this.states = [state];
    this.index = 0;
    this.saved = state;
    this.released(dropped);
    this.changed();
  }

  /** Adds a step after the current state, dropping the redo tail, then trims the oldest states. */
  commit(label: string): void {
    const state = this.snapshot(label);
    const dropped = this.states.splice(this.index + 1);
    this.states.push(state);
    this.index = this.states.length - 1;
    dropped.push(...this.trim());
    this.released(dropped);
    this.changed();
  }

  undo(): boolean {
    return this.jumpTo(this.index - 1);
  }

  redo(): boolean {
    return this.jumpTo(this.index + 1);
  }

  /** Makes state `i` current and applies it; false, with no effect, when there is nothing to move to. */
  jumpTo(i: number): boolean {
    if (!Number.isInteger(i) || i < 0 || i >= this.states.length || i === this.index) return false;
    const previous = this.index;
    this.index = i;
    try {
      this.apply(this.states[i]);
    } catch (error) {
      this.index = previous;
      throw error;
    }
    this.changed();
    return true;
  }

  canUndo(): boolean {
    return this.index > 0;
  }

  canRedo(): boolean {
    return this.index < this.states.length - 1;
  }

  markSaved(state: HistoryState | undefined = this.current): void {
    this.saved = state ?? null;
    this.changed();
  }

  /** Forgets the saved mark: the document stays dirty until the next save or reset. */
  markDirty(): void {
    this.saved = null;
    this.changed();
  }

  /** Remembers a selection in the current state without a step. */
  touchSelection(sel: SelectionRange): void {
    const state = this.current;
    if (state) state.sel = { start: sel.start, end: sel.end };
  }

  /** The bytes of the distinct sample buffers that the states keep alive, each counted once. */
  bytes(): number {
    return bytesOf(buffersOf(this.states));
  }

  private snapshot(label: string): HistoryState {
    const { layers, sound, activeIndex, sel } = this.capture();
    const state: HistoryState = { activeIndex, sel: { start: sel.start, end: sel.end }, label };
    return layers ? { layers, ...state } : sound ? { sound, ...state } : state;
  }

  /**
   * Drops the oldest states while there are too many or they hold too much; never the current one.
   * Answers the dropped states.
   */
  private trim(): HistoryState[] {
    const dropped: HistoryState[] = [];
    while (
      this.index > 0 &&
      (this.states.length > maxHistoryStates || this.bytes() > maxHistoryBytes)
    ) {
      const state = this.states.shift()!;
      dropped.push(state);
      this.index--;
      // A dropped saved state can never be current again; let its buffers go.
      if (state === this.saved) this.saved = null;
    }
    return dropped;
  }

  /** Tells `onRelease` what the dropped states alone held. */
  private released(dropped: readonly HistoryState[]): void {
    if (dropped.length === 0 || !this.onRelease) return;
    const kept = buffersOf(this.states);
    const gone = new Set([...buffersOf(dropped)].filter((buffer) => !kept.has(buffer)));
    if (gone.size > 0) this.onRelease(bytesOf(gone));
  }

  private changed(): void {
    this.onChange?.();
  }
}
