// Exercises the page side of the shell in a real window and reports what it saw.
import { invoke, invokeBytes, invokeInto, isDesktop, listen } from "../../../web/shell";

const firstScript = invoke("first_script");
const MB = 1024 * 1024;

// Which answers came on the scheme, by command and the kind the scheme named (json, bytes,
// bytes-by-message, failure). Raw calls that took the byte road never show up here.
const schemeAnswers: string[] = [];
const plainFetch = window.fetch.bind(window);
window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const response = await plainFetch(input, init);
  const command = String(input).split("/__invoke/")[1];
  if (command) schemeAnswers.push(`${command} ${response.headers.get("x-wug-answer")}`);
  return response;
};

// The same 32-bit FNV-1a the probe computes natively.
function fnv(bytes: Uint8Array): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) {
    hash ^= bytes[i];
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

function pattern(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 255;
  return bytes;
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
    return "resolved";
  } catch (error) {
    return error instanceof Error ? `Error: ${error.message}` : error;
  }
}

async function download(size: number, options: Record<string, unknown> = {}) {
  await invoke("prepare_bytes", { size, ...options });
  const answer = await invoke<ArrayBuffer>("take_bytes");
  const bytes = new Uint8Array(answer);
  return { isArrayBuffer: answer instanceof ArrayBuffer, size: bytes.length, hash: fnv(bytes) };
}

/** An answer taken into `room` where it fits: its size, hash, and whether it is in `room`. */
async function downloadInto(size: number, room: Uint8Array) {
  await invoke("prepare_bytes", { size, shared: true });
  const bytes = await invokeInto("take_bytes", {}, room);
  return { size: bytes.length, hash: fnv(bytes), inRoom: bytes.buffer === room.buffer };
}

async function check(megabytes: number): Promise<Record<string, unknown>> {
  const result: Record<string, unknown> = { isDesktop, byteRoad: typeof window.__wugByteRoad };
  result.json = await invoke("echo_json", { text: "grüße ✓", number: 1.5, list: [1, null, true] });
  result.failure = await rejection(invoke("fail_on_purpose"));
  result.unknown = await rejection(invoke("no_such_command"));

  // Large bodies both ways, checked byte for byte by hash.
  const size = Math.round(megabytes * MB);
  const upload = pattern(size);
  const expected = { size, hash: fnv(upload) };
  const got = await invokeBytes("hash_bytes", upload, { "x-probe": "yes" });
  result.upload = { expected, got };
  result.download = { expected, got: await download(size) };
  // An answer from shared memory, and a large body whose answer is bytes again.
  const small = pattern(3 * MB);
  const smallExpected = { size: small.length, hash: fnv(small) };
  result.sharedDownload = {
    expected: smallExpected,
    got: await download(small.length, { shared: true }),
  };
  // Answers taken again and again into the same memory; one that does not fit comes in new memory.
  const room = new Uint8Array(4 * MB);
  result.into = [];
  for (const size of [3 * MB, 3 * MB - 5, 5 * MB]) {
    (result.into as unknown[]).push({
      expected: { size, hash: fnv(pattern(size)) },
      got: await downloadInto(size, room),
    });
  }
  const echoed = new Uint8Array(await invokeBytes<ArrayBuffer>("echo_bytes", small));
  result.echo = { expected: smallExpected, got: { size: echoed.length, hash: fnv(echoed) } };
  // Failures of large raw calls reject as the small ones do.
  result.largeFailure = await rejection(invokeBytes("fail_on_purpose", small));
  result.largeUnknown = await rejection(invokeBytes("no_such_command", small));
  if (window.__wugByteRoad) {
    // More than an ArrayBuffer can hold: the page cannot take the bytes, and the call says so.
    result.tooLarge = await rejection(invoke("make_zero_bytes", { size: 5 * 1024 * MB }));
    const after = await download(small.length, { shared: true });
    result.afterTooLarge = { size: after.size, hash: after.hash };
  }

  const event = new Promise((resolve) => listen("probe-event", resolve));
  await invoke("emit_from_thread");
  result.event = await event;

  await invoke("eval_from_thread");
  const started = Date.now();
  while (
    !(window as unknown as { __probeEvaluated?: string }).__probeEvaluated &&
    Date.now() - started < 5000
  ) {
    await new Promise((r) => setTimeout(r, 10));
  }
  result.evaluated = (window as unknown as { __probeEvaluated?: string }).__probeEvaluated ?? null;
  result.secureContext = window.isSecureContext;
  // The road is the main frame's alone, even for a frame on the app's own address.
  const frame = document.createElement("iframe");
  frame.src = "wug://app/no-such-page";
  await new Promise((resolve) => {
    frame.onload = resolve;
    document.body.append(frame);
  });
  result.frameRoad = typeof (frame.contentWindow as Window).__wugByteRoad;
  result.schemeAnswers = schemeAnswers;
  return result;
}

async function timed(action: () => Promise<unknown>): Promise<number> {
  const started = performance.now();
  await action();
  return performance.now() - started;
}

// Throughput of raw bodies both ways at each size (best of the rounds), and the time of small calls.
async function bench(): Promise<Record<string, unknown>> {
  const result: Record<string, unknown> = { byteRoad: window.__wugByteRoad !== undefined };
  const small = pattern(64 * 1024);
  const calls = 300;
  for (let round = 0; round < 2; round++) {
    const json = await timed(async () => {
      for (let i = 0; i < calls; i++) await invoke("echo_json", { i });
    });
    const raw = await timed(async () => {
      for (let i = 0; i < calls; i++)
        await invokeBytes("hash_bytes", small, { "x-probe-quick": "1" });
    });
    result.smallJsonMs = Math.min(Number(result.smallJsonMs ?? Infinity), json / calls);
    result.small64kRawMs = Math.min(Number(result.small64kRawMs ?? Infinity), raw / calls);
  }
  for (const mb of [100, 700]) {
    const size = mb * 1e6;
    const upload = pattern(size);
    // The scheme's answers take tens of seconds at 700 MB, so that size gets one round there.
    const rounds = mb >= 700 && !result.byteRoad ? 1 : mb >= 700 ? 2 : 4;
    const up: number[] = [];
    const down: number[] = [];
    const downShared: number[] = [];
    for (let i = 0; i < rounds; i++) {
      up.push(await timed(() => invokeBytes("hash_bytes", upload, { "x-probe-quick": "1" })));
      await invoke("prepare_bytes", { size });
      down.push(await timed(() => invoke("take_bytes")));
      // On the scheme a 700 MB answer takes over a minute whichever way it was made: once is enough.
      if (result.byteRoad || mb < 700) {
        await invoke("prepare_bytes", { size, shared: true });
        downShared.push(await timed(() => invoke("take_bytes")));
      }
    }
    const rate = (list: number[]) =>
      list.length ? Math.round(size / 1e6 / (Math.min(...list) / 1000)) : null;
    result[`${mb}MB`] = {
      pageToNativeMBps: rate(up),
      nativeToPageMBps: rate(down),
      nativeToPageSharedMBps: rate(downShared),
      upMs: up.map(Math.round),
      downMs: down.map(Math.round),
      downSharedMs: downShared.map(Math.round),
    };
  }
  return result;
}

// One large answer to the page, as opening a file does, with nothing kept on the native side.
async function memory(megabytes: number, shared: boolean): Promise<Record<string, unknown>> {
  const size = Math.round(megabytes * 1e6);
  await invoke("prepare_bytes", { size, shared, only: true });
  const started = performance.now();
  const bytes = await invoke<ArrayBuffer>("take_bytes");
  return {
    memory: true,
    byteRoad: window.__wugByteRoad !== undefined,
    size: bytes.byteLength,
    ms: Math.round(performance.now() - started),
  };
}

async function main(): Promise<void> {
  const startup = await firstScript;
  const scenario = await invoke<{ name: string; megabytes: number }>("scenario");
  const result =
    scenario.name === "bench"
      ? await bench()
      : scenario.name.startsWith("memory")
        ? await memory(scenario.megabytes, scenario.name === "memory-shared")
        : scenario.name === "dialogs"
          ? { open: await invoke("open_dialog"), save: await invoke("save_dialog") }
          : await check(scenario.megabytes);
  await invoke("report", { ...result, startupMs: startup });
}

main().catch((error) => invoke("report", { error: String(error) }));
