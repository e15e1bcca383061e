// The page's only road to the native side.
//
// Inside the desktop window the page is served from the app scheme "wug://app/". Every
// page-to-native call is a POST on that scheme:
//   POST wug://app/__invoke/<command>   header x-wug-call: json  body: the argument object as JSON
//                                       header x-wug-call: raw   body: raw bytes, plus the caller's headers
//   POST wug://app/__shell/<name>       the shell's own calls (close request, window destruction)
// The answer carries the header x-wug-answer: "json" (the body is a JSON value), "bytes" (the body
// is raw bytes, handed over as an ArrayBuffer) or "failure" (the body is a JSON value, normally a
// message string, with which the call rejects).
// Native events arrive through window.__wugShell.dispatch(name, payload), which the shell
// evaluates in the page.
//
// In a plain browser isDesktop is false and every native call rejects.

export const isDesktop: boolean = typeof location !== "undefined" && location.protocol === "wug:";

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

declare global {
  interface Window {
    __wugShell?: { dispatch(event: string, payload: unknown): void };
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

async function post(path: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
  if (!isDesktop) throw new Error("This needs the Wug Sound desktop program.");
  const response = await fetch(`wug://app/${path}`, { method: "POST", body, headers });
  const kind = response.headers.get("x-wug-answer");
  if (kind === "bytes") return response.arrayBuffer();
  const text = await response.text();
  if (kind === "json") return text === "" ? null : JSON.parse(text);
  if (kind === "failure") throw parseFailure(text);
  throw new Error(`The native side did not answer ${path}.`);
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
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post(`__invoke/${encodeURIComponent(command)}`, JSON.stringify(args), {
    "content-type": "application/json",
    "x-wug-call": "json",
  }) as Promise<T>;
}

/** Calls a native command with a raw byte body and request headers (e.g. x-wug-path). */
export function invokeBytes<T = unknown>(
  command: string,
  bytes: Uint8Array | ArrayBuffer,
  headers: Record<string, string> = {},
): Promise<T> {
  const body = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return post(`__invoke/${encodeURIComponent(command)}`, body as BodyInit, {
    ...headers,
    "content-type": "application/octet-stream",
    "x-wug-call": "raw",
    "x-wug-length": String(body.byteLength),
  }) as Promise<T>;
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

/** Closes the window for good, without asking the page again. */
export async function destroyWindow(): Promise<void> {
  await post("__shell/destroy_window", "", {});
}
