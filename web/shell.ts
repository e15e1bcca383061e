// The page's only road to the native side.
//
// Inside the desktop window the page is served from the app scheme "wug://app/". Every
// page-to-native call is a POST on that scheme, apart from large raw bodies (see below):
//   POST wug://app/__invoke/<command>   header x-wug-call: json  body: the argument object as JSON
//                                       header x-wug-call: raw   body: raw bytes, plus the caller's headers
//   POST wug://app/__shell/<name>       the shell's own calls (close request, window destruction,
//                                       the page's menus opened or closed)
// The answer carries the header x-wug-answer: "json" (the body is a JSON value), "bytes" (the body
// is raw bytes, handed over as an ArrayBuffer) or "failure" (the body is a JSON value, normally a
// message string, with which the call rejects).
// Native events arrive through window.__wugShell.dispatch(name, payload), which the shell
// evaluates in the page.
//
// Large raw bodies (1 MiB and more) take a faster road when the window's web-process extension has
// given the page window.__wugByteRoad (src/shell/gtk/byte_road.hpp): a raw call with a large body
// goes to the native side in shared memory by message, and a scheme call that may answer large bytes
// names an id in x-wug-road, so that the native side can send the bytes by message and answer
// "bytes-by-message". Without the extension every call takes the scheme. Callers see no difference.
//
// In a plain browser isDesktop is false and every native call rejects.

export const isDesktop: boolean = typeof location !== "undefined" && location.protocol === "wug:";

/** What the web-process extension gives the program's own page. */
interface ByteRoad {
  expect(id: string): void;
  take(id: string): ArrayBuffer | null;
  /** Copies the bytes into `target`; their count, or -1 when none came or they do not fit. */
  takeInto(id: string, target: Uint8Array): number;
  forget(id: string): void;
  /** Has JavaScriptCore collect and give freed memory back, once the web process is idle. */
  collect?(): void;
  send(
    id: string,
    command: string,
    headers: string,
    bytes: Uint8Array,
    done: (kind: string, value: unknown) => void,
  ): void;
}

/** From this size on, raw bodies take the byte road (the native side uses the same figure). */
const largeBody = 1 << 20;
const byteRoad: ByteRoad | undefined =
  isDesktop && typeof window !== "undefined" ? window.__wugByteRoad : undefined;

// Call ids are unique across documents too, so an answer meant for a page that was reloaded
// never lands in its successor.
const documentKey = Math.random().toString(36).slice(2, 10);
let callCount = 0;
function nextCallId(): string {
  callCount += 1;
  return `${documentKey}-${callCount}`;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

declare global {
  interface Window {
    __wugShell?: { dispatch(event: string, payload: unknown): void };
    __wugByteRoad?: ByteRoad;
  }
}

if (typeof window !== "undefined") {
  window.__wugShell = {
    dispatch(event: string, payload: unknown): void {
      for (const listener of [...(listeners.get(event) ?? [])]) {
        try {
          listener(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
}

async function post(
  path: string,
  body: BodyInit,
  headers: Record<string, string>,
  into?: Uint8Array,
): Promise<unknown> {
  if (!isDesktop) throw new Error("This needs the Wug Sound desktop program.");
  // Commands may answer large bytes; the shell's own calls never do.
  const road = path.startsWith("__invoke/") ? byteRoad : undefined;
  const id = road ? nextCallId() : "";
  if (road) {
    road.expect(id);
    headers = { ...headers, "x-wug-road": id };
  }
  try {
    const response = await fetch(`wug://app/${path}`, { method: "POST", body, headers });
    const kind = response.headers.get("x-wug-answer");
    if (kind === "bytes") return await response.arrayBuffer();
    if (kind === "bytes-by-message") {
      const bytes = road ? takeBytes(road, id, into) : null;
      if (!bytes) throw new Error("The answer's bytes did not reach the page.");
      return bytes;
    }
    const text = await response.text();
    if (kind === "json" || kind === "failure") return settle(kind, text);
    throw new Error(`The native side did not answer ${path}.`);
  } finally {
    road?.forget(id);
  }
}

/**
 * The bytes that came by message for call `id`: in `into` when given and they fit, else in new
 * memory; null when none came. A failure to take them rejects like the native side's failures,
 * with the message alone.
 */
function takeBytes(road: ByteRoad, id: string, into?: Uint8Array): Uint8Array | ArrayBuffer | null {
  try {
    const count = into ? road.takeInto(id, into) : -1;
    return count >= 0 ? into!.subarray(0, count) : road.take(id);
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
}

/** A JSON or failure answer as the call resolves or rejects with it. */
function settle(kind: "json" | "failure", text: string): unknown {
  if (kind === "failure") throw parseFailure(text);
  return text === "" ? null : JSON.parse(text);
}

/** A raw call with a large body, by message through the byte road. */
function sendByRoad(
  road: ByteRoad,
  command: string,
  body: Uint8Array,
  headers: Record<string, string>,
): Promise<unknown> {
  return new Promise((resolve, reject) => {
    road.send(nextCallId(), command, JSON.stringify(headers), body, (kind, value) => {
      try {
        if (kind === "bytes") resolve(value);
        else if (kind === "json" || kind === "failure") resolve(settle(kind, String(value)));
        else reject(new Error(String(value)));
      } catch (error) {
        reject(error);
      }
    });
  });
}

// Failures are JSON values; the program's own are message strings, which reject as they are.
function parseFailure(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** Calls a native command with named JSON arguments. Resolves with the JSON answer, or an
 * ArrayBuffer for commands that answer bytes. Rejects with the command's message text. */
export function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return postJson(command, args) as Promise<T>;
}

/** A command call with named JSON arguments; `into` as for `invokeInto`. */
function postJson(
  command: string,
  args: Record<string, unknown>,
  into?: Uint8Array,
): Promise<unknown> {
  const headers = { "content-type": "application/json", "x-wug-call": "json" };
  return post(`__invoke/${encodeURIComponent(command)}`, JSON.stringify(args), headers, into);
}

/**
 * Calls a native command that answers bytes, like `invoke`, for callers that read many large
 * answers one after another: where the bytes come by the byte road and fit, they are copied into
 * `target` and the call resolves with the part of `target` they fill; otherwise it resolves with
 * the answer in new memory. Either way the caller must be done with the bytes before it hands
 * `target` to the next call. (Memory that the byte road fills for a new answer can neither move to
 * a worker nor be freed before the collector finds it; `target` is filled again and again.)
 */
export async function invokeInto(
  command: string,
  args: Record<string, unknown>,
  target: Uint8Array,
): Promise<Uint8Array> {
  const answer = await postJson(command, args, target);
  return answer instanceof Uint8Array ? answer : new Uint8Array(answer as ArrayBuffer);
}

/** Calls a native command with a raw byte body and request headers (e.g. x-wug-path). */
export function invokeBytes<T = unknown>(
  command: string,
  bytes: Uint8Array | ArrayBuffer,
  headers: Record<string, string> = {},
): Promise<T> {
  const body = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const callHeaders = {
    ...headers,
    "content-type": "application/octet-stream",
    "x-wug-call": "raw",
    "x-wug-length": String(body.byteLength),
  };
  if (byteRoad && body.byteLength >= largeBody) {
    return sendByRoad(byteRoad, command, body, callHeaders) as Promise<T>;
  }
  return post(
    `__invoke/${encodeURIComponent(command)}`,
    body as BodyInit,
    callHeaders,
  ) as Promise<T>;
}

/** Subscribes to a native event; returns the function that unsubscribes. */
export function listen(event: string, callback: Listener): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(callback);
  return () => set.delete(callback);
}

/** From now on the window's close request is the page's to decide: the window stays open and
 * the callback runs; the page calls destroyWindow() to close it. */
export async function onCloseRequested(callback: () => void): Promise<() => void> {
  const unlisten = listen("wug-close-requested", () => callback());
  await post("__shell/listen_close", "", {});
  return unlisten;
}

/**
 * Asks for JavaScriptCore to collect garbage and give the freed memory back to the system, through
 * the window's web-process extension. Returns at once; the collection runs in a moment, between
 * the page's tasks. Does nothing in a plain browser or without the extension.
 */
export function collectGarbage(): void {
  byteRoad?.collect?.();
}

/**
 * Tells the window whether one of the page's menus is open, so that a bar the window shows over
 * the page's top (in full screen) stays while a menu hangs down from under it and goes with the
 * menu. Does nothing in a plain browser.
 */
export function noteMenusOpen(open: boolean): void {
  if (!isDesktop) return;
  post(`__shell/${open ? "page_menu_opened" : "page_menu_closed"}`, "", {}).catch(() => {});
}

/** Closes the window for good, without asking the page again. */
export async function destroyWindow(): Promise<void> {
  await post("__shell/destroy_window", "", {});
}
