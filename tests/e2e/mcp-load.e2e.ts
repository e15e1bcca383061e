// Load on the local HTTP endpoint of the real program: 10,000 requests from 50 concurrent
// clients on loopback, every reply checked, and no thread left behind afterwards; and bursts of
// tool calls at once, far more than the endpoint serves at a time.
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { request } from "node:http";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { exited, headlessEnv, program, sleep, watchStderr } from "./harness";

const port = 30000 + Math.floor(Math.random() * 10000);
let child: ChildProcess;
let stderr = "";

interface Reply {
  status: number;
  body: string;
  retryAfter?: string;
}

/**
 * POSTs `body` to the endpoint; with `bodyAfterMs`, the header section goes first and the body
 * that long after it.
 */
function post(body: string, bodyAfterMs?: number): Promise<Reply> {
  return new Promise((resolvePromise, reject) => {
    const req = request(
      {
        host: "127.0.0.1",
        port,
        path: "/mcp",
        method: "POST",
        agent: false,
        headers: { "content-type": "application/json", "content-length": Buffer.byteLength(body) },
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (chunk: Buffer) => chunks.push(chunk));
        res.on("end", () =>
          resolvePromise({
            status: res.statusCode ?? 0,
            body: Buffer.concat(chunks).toString(),
            retryAfter: res.headers["retry-after"],
          }),
        );
      },
    );
    req.on("error", reject);
    if (bodyAfterMs === undefined) {
      req.end(body);
    } else {
      req.flushHeaders();
      setTimeout(() => req.end(body), bodyAfterMs);
    }
  });
}

function threadCount(pid: number): number {
  return readdirSync(`/proc/${pid}/task`).length;
}

async function settledThreadCount(pid: number, target: number, timeoutMs: number): Promise<number> {
  const until = Date.now() + timeoutMs;
  let count = threadCount(pid);
  while (count > target && Date.now() < until) {
    await sleep(200);
    count = threadCount(pid);
  }
  return count;
}

// Request kinds and the exact reply each must get.
const kinds: Array<{
  body: (i: number) => string;
  check: (i: number, reply: { status: number; body: string }) => void;
}> = [
  {
    body: (i) => JSON.stringify({ jsonrpc: "2.0", id: i, method: "ping" }),
    check: (i, reply) =>
      expect(reply).toEqual({ status: 200, body: `{"id":${i},"jsonrpc":"2.0","result":{}}` }),
  },
  {
    body: (i) => JSON.stringify({ jsonrpc: "2.0", id: `t${i}`, method: "tools/list" }),
    check: (i, reply) => {
      expect(reply.status).toBe(200);
      const parsed = JSON.parse(reply.body);
      expect(parsed.id).toBe(`t${i}`);
      expect(parsed.result.tools).toHaveLength(20);
    },
  },
  {
    body: () => JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }),
    check: (_i, reply) => expect(reply).toEqual({ status: 202, body: "" }),
  },
  {
    body: (i) => JSON.stringify({ jsonrpc: "2.0", id: i, method: "nope" }),
    check: (i, reply) =>
      expect(reply.body).toBe(
        `{"error":{"code":-32601,"message":"Method not found: nope"},"id":${i},"jsonrpc":"2.0"}`,
      ),
  },
  {
    body: (i) =>
      JSON.stringify({
        jsonrpc: "2.0",
        id: i,
        method: "tools/call",
        params: { name: "guide", arguments: { x: 1 } },
      }),
    check: (i, reply) =>
      expect(reply.body).toBe(
        `{"id":${i},"jsonrpc":"2.0","result":{"content":[{"text":"Unknown argument: x","type":"text"}],"isError":true}}`,
      ),
  },
  {
    body: () => "{not json",
    check: (_i, reply) => {
      expect(reply.status).toBe(200);
      expect(JSON.parse(reply.body).error.code).toBe(-32700);
    },
  },
];

describe("HTTP endpoint under load", () => {
  beforeAll(async () => {
    // Started with a small soft limit of open files, which the program raises to the hard one.
    child = spawn(
      "sh",
      [
        "-c",
        'ulimit -Sn 256 2>/dev/null; exec "$0" "$@"',
        program,
        "--new-window",
        `--mcp-http=${port}`,
      ],
      { env: headlessEnv(), stdio: ["pipe", "pipe", "pipe"] },
    );
    watchStderr(child.stderr);
    child.stderr?.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
    const until = Date.now() + 20000;
    for (;;) {
      try {
        if ((await post('{"jsonrpc":"2.0","id":0,"method":"ping"}')).status === 200) break;
      } catch {
        if (Date.now() > until) throw new Error("the endpoint did not come up");
        await sleep(100);
      }
    }
    await sleep(3000); // let the window and page settle so their threads are counted as a baseline
  });

  afterAll(async () => {
    child.kill("SIGTERM");
    await exited(child).catch(() => undefined);
  });

  it("raises its soft limit of open files to the hard limit", () => {
    const limits = readFileSync(`/proc/${child.pid}/limits`, "utf8");
    const [, soft, hard] = /^Max open files\s+(\S+)\s+(\S+)/m.exec(limits) ?? [];
    expect(hard).toBeDefined();
    expect(soft).toBe(hard);
  });

  it("answers 10,000 requests from 50 clients correctly and leaks no threads", async () => {
    const baseline = threadCount(child.pid!);
    const total = 10_000;
    const clients = 50;
    let next = 0;
    let answered = 0;
    const failures: string[] = [];
    async function client(): Promise<void> {
      for (;;) {
        const i = next++;
        if (i >= total) return;
        const kind = kinds[i % kinds.length];
        try {
          kind.check(i, await post(kind.body(i)));
          answered += 1;
        } catch (error) {
          failures.push(`${i}: ${String(error)}`);
        }
      }
    }
    const started = performance.now();
    await Promise.all(Array.from({ length: clients }, () => client()));
    const seconds = (performance.now() - started) / 1000;
    console.log(`load: ${total} requests from ${clients} clients in ${seconds.toFixed(2)} s`);
    expect(failures.slice(0, 5)).toEqual([]);
    expect(answered).toBe(total);
    expect(child.exitCode).toBeNull();
    const after = await settledThreadCount(child.pid!, baseline, 15000);
    console.log(`threads: ${baseline} before, ${after} after`);
    expect(after).toBeLessThanOrEqual(baseline);
    expect(stderr).not.toMatch(/terminate called|Segmentation|AddressSanitizer/);
  }, 180000);

  // Every whole request is answered with the state or told to retry, and no connection is reset,
  // also when a body follows its header section a moment later (every other request) and its
  // connection loses its place meanwhile. The threads of the connections end afterwards.
  it("answers 300 get_state calls at once with the state or 503 and Retry-After", async () => {
    const baseline = threadCount(child.pid!);
    const total = 300;
    const request = (i: number) =>
      JSON.stringify({
        jsonrpc: "2.0",
        id: i,
        method: "tools/call",
        params: { name: "get_state", arguments: {} },
      });
    const outcomes = await Promise.all(
      Array.from({ length: total }, (_, i) =>
        post(request(i), i % 2 === 0 ? undefined : 50).then(
          (reply) => ({ i, reply }),
          (error: unknown) => ({ i, error: String(error) }),
        ),
      ),
    );
    const failures: string[] = [];
    let served = 0;
    for (const outcome of outcomes) {
      if ("error" in outcome) {
        failures.push(`${outcome.i}: ${outcome.error}`);
      } else if (outcome.reply.status === 503 && outcome.reply.retryAfter === "1") {
        continue;
      } else if (outcome.reply.status === 200 && JSON.parse(outcome.reply.body).id === outcome.i) {
        expect(JSON.parse(outcome.reply.body).result.isError).toBeFalsy();
        served += 1;
      } else {
        failures.push(`${outcome.i}: ${outcome.reply.status} ${outcome.reply.body}`);
      }
    }
    console.log(`burst: ${served} of ${total} served, the others told to retry`);
    expect(failures.slice(0, 5)).toEqual([]);
    expect(served).toBeGreaterThan(0);
    expect(child.exitCode).toBeNull();
    expect(await settledThreadCount(child.pid!, baseline, 15000)).toBeLessThanOrEqual(baseline);
  }, 180000);
});
