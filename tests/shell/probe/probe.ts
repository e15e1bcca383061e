// Exercises the page side of the shell in a real window and reports what it saw.
import { invoke, invokeBytes, isDesktop, listen } from "../../../web/shell";

const firstScript = invoke("first_script");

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

async function check(): Promise<Record<string, unknown>> {
  const result: Record<string, unknown> = { isDesktop };
  result.json = await invoke("echo_json", { text: "grüße ✓", number: 1.5, list: [1, null, true] });
  result.failure = await rejection(invoke("fail_on_purpose"));
  result.unknown = await rejection(invoke("no_such_command"));

  const size = 50 * 1024 * 1024;
  const upload = pattern(size);
  result.upload = { expected: { size, hash: fnv(upload) }, got: await invokeBytes("hash_bytes", upload, { "x-probe": "yes" }) };
  const download = (await invoke<ArrayBuffer>("make_bytes", { size })) as ArrayBuffer;
  const bytes = new Uint8Array(download);
  result.download = { isArrayBuffer: download instanceof ArrayBuffer, size: bytes.length, hash: fnv(bytes), expected: fnv(upload) };

  const event = new Promise((resolve) => listen("probe-event", resolve));
  await invoke("emit_from_thread");
  result.event = await event;

  await invoke("eval_from_thread");
  const started = Date.now();
  while (!(window as unknown as { __probeEvaluated?: string }).__probeEvaluated && Date.now() - started < 5000) {
    await new Promise((r) => setTimeout(r, 10));
  }
  result.evaluated = (window as unknown as { __probeEvaluated?: string }).__probeEvaluated ?? null;
  result.secureContext = window.isSecureContext;
  return result;
}

async function bench(): Promise<Record<string, unknown>> {
  const size = 100 * 1024 * 1024;
  const upload = pattern(size);
  const rounds = 4;
  const up: number[] = [];
  const down: number[] = [];
  for (let i = 0; i < rounds; i++) {
    let t = performance.now();
    await invokeBytes("hash_bytes", upload, { "x-probe-quick": "1" });
    up.push(performance.now() - t);
    t = performance.now();
    await invoke("make_bytes", { size });
    down.push(performance.now() - t);
  }
  const best = (list: number[]) => Math.min(...list);
  return {
    uploadMBps: size / 1e6 / (best(up) / 1000),
    downloadMBps: size / 1e6 / (best(down) / 1000),
    uploadMs: up,
    downloadMs: down,
  };
}

async function main(): Promise<void> {
  const startup = await firstScript;
  const scenario = await invoke<string>("scenario");
  const result =
    scenario === "bench"
      ? await bench()
      : scenario === "dialogs"
        ? { open: await invoke("open_dialog"), save: await invoke("save_dialog") }
        : await check();
  await invoke("report", { ...result, startupMs: startup });
}

main().catch((error) => invoke("report", { error: String(error) }));
