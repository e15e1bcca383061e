// The real program in its window under Xvfb, for benchmarks: MCP over standard input/output for
// the agent's road, and WebKit's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER) to run scripts
// in the window's page, so page timings are taken in the web process users run.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import type { Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { headlessEnv, program } from "../../headless.mjs";

export { root } from "../../headless.mjs";

export const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** A text-only WebSocket client (RFC 6455), enough for the inspector's JSON messages. */
class TextSocket {
  private buffered = Buffer.alloc(0);
  private fragments: Buffer[] = [];
  /** Messages that came before anyone listened, such as those in the upgrade's first bytes. */
  private early: string[] | null = [];
  private handler: (text: string) => void = (text) => this.early?.push(text);

  set onMessage(handler: (text: string) => void) {
    this.handler = handler;
    const early = this.early ?? [];
    this.early = null;
    for (const text of early) handler(text);
  }

  private constructor(private readonly socket: Socket) {
    socket.on("data", (chunk: Buffer) => this.receive(chunk));
  }

  static open(url: string): Promise<TextSocket> {
    const { hostname, port, pathname } = new URL(url);
    return new Promise((resolveOpen, reject) => {
      const req = request({
        host: hostname,
        port,
        path: pathname,
        headers: {
          Connection: "Upgrade",
          Upgrade: "websocket",
          "Sec-WebSocket-Version": "13",
          "Sec-WebSocket-Key": randomBytes(16).toString("base64"),
        },
      });
      req.on("upgrade", (_response, socket, head) => {
        const opened = new TextSocket(socket);
        if (head.length > 0) opened.receive(head);
        resolveOpen(opened);
      });
      req.on("response", (response) => reject(new Error(`no upgrade: ${response.statusCode}`)));
      req.on("error", reject);
      req.end();
    });
  }

  send(text: string): void {
    this.frame(0x1, Buffer.from(text, "utf8"));
  }

  close(): void {
    this.socket.destroy();
  }

  /** One final frame, masked as a client must. */
  private frame(opcode: number, payload: Buffer): void {
    const mask = randomBytes(4);
    const length = payload.length;
    const header =
      length < 126
        ? Buffer.from([0x80 | opcode, 0x80 | length])
        : length < 65536
          ? Buffer.from([0x80 | opcode, 0x80 | 126, length >> 8, length & 255])
          : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), bigLength(length)]);
    const masked = Buffer.alloc(length);
    for (let i = 0; i < length; i++) masked[i] = payload[i] ^ mask[i & 3];
    this.socket.write(Buffer.concat([header, mask, masked]));
  }

  private receive(chunk: Buffer): void {
    this.buffered = Buffer.concat([this.buffered, chunk]);
    for (;;) {
      const data = this.buffered;
      if (data.length < 2) return;
      const fin = (data[0] & 0x80) !== 0;
      const opcode = data[0] & 0x0f;
      let length = data[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (data.length < 4) return;
        length = data.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (data.length < 10) return;
        length = Number(data.readBigUInt64BE(2));
        offset = 10;
      }
      if (data.length < offset + length) return;
      const payload = data.subarray(offset, offset + length);
      this.buffered = data.subarray(offset + length);
      if (opcode === 0x9) this.frame(0xa, Buffer.from(payload));
      else if (opcode === 0x1 || opcode === 0x0) {
        this.fragments.push(Buffer.from(payload));
        if (fin) {
          const text = Buffer.concat(this.fragments).toString("utf8");
          this.fragments = [];
          this.handler(text);
        }
      }
    }
  }
}

function bigLength(length: number): Buffer {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64BE(BigInt(length));
  return bytes;
}

/** Runs scripts in the page of the program's window through WebKit's remote inspector. */
class PageInspector {
  private next = 1;
  private readonly waiting = new Map<number, (reply: InspectorReply) => void>();

  private constructor(
    private readonly socket: TextSocket,
    private readonly target: string,
  ) {}

  static async connect(port: number): Promise<PageInspector> {
    const until = Date.now() + 60000;
    for (;;) {
      try {
        const socket = await TextSocket.open(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
        const target = await new Promise<string>((found, fail) => {
          const timer = setTimeout(() => fail(new Error("no page target")), 10000);
          socket.onMessage = (text) => {
            const message = JSON.parse(text);
            if (message.method === "Target.targetCreated") {
              clearTimeout(timer);
              found(message.params.targetInfo.targetId);
            }
          };
        });
        const inspector = new PageInspector(socket, target);
        socket.onMessage = (text) => inspector.receive(text);
        return inspector;
      } catch (error) {
        if (Date.now() > until) throw error;
        await sleep(250);
      }
    }
  }

  private receive(text: string): void {
    const message = JSON.parse(text);
    if (message.method !== "Target.dispatchMessageFromTarget") return;
    const inner = JSON.parse(message.params.message) as InspectorReply;
    const waiter = this.waiting.get(inner.id);
    this.waiting.delete(inner.id);
    waiter?.(inner);
  }

  private send(method: string, params: Record<string, unknown>): Promise<InspectorReply> {
    const id = this.next++;
    const message = JSON.stringify({ id, method, params });
    this.socket.send(
      JSON.stringify({
        id,
        method: "Target.sendMessageToTarget",
        params: { targetId: this.target, message },
      }),
    );
    return new Promise((answer) => this.waiting.set(id, answer));
  }

  /** The value of an async function body run in the page (it may await; it returns JSON). */
  async evaluate<T>(body: string): Promise<T> {
    const started = await this.send("Runtime.evaluate", {
      expression: `(async () => { ${body} })()`,
    });
    const promise = started.result?.result;
    if (!promise || started.result?.wasThrown) throw new Error(JSON.stringify(started));
    const settled = await this.send("Runtime.awaitPromise", {
      promiseObjectId: promise.objectId,
      returnByValue: true,
    });
    if (settled.result?.wasThrown) {
      throw new Error(`page script failed: ${JSON.stringify(settled.result.result)}`);
    }
    return settled.result?.result?.value as T;
  }

  close(): void {
    this.socket.close();
  }
}

interface InspectorReply {
  id: number;
  result?: {
    wasThrown?: boolean;
    result?: { objectId?: string; value?: unknown; description?: string };
  };
}

export interface WindowSession {
  /** One MCP tool call; resolves with its result and the round-trip time in ms. */
  tool(name: string, args?: Record<string, unknown>): Promise<{ ms: number; result: ToolResult }>;
  /** Runs an async function body in the window's page. */
  evaluate<T>(body: string): Promise<T>;
  close(): Promise<void>;
}

export interface ToolResult {
  isError?: boolean;
  content?: { type: string; text: string }[];
}

/** Starts the program with MCP on standard input/output and the inspector on a free port. */
export async function startWindowSession(): Promise<WindowSession> {
  const port = 30000 + Math.floor(Math.random() * 20000);
  const runtime = mkdtempSync(join(tmpdir(), "wug-bench-runtime-"));
  chmodSync(runtime, 0o700);
  const child: ChildProcess = spawn(program, ["--mcp"], {
    env: headlessEnv({
      XDG_RUNTIME_DIR: runtime,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    }),
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting = new Map<number, (reply: { result?: ToolResult; error?: unknown }) => void>();
  createInterface({ input: child.stdout! }).on("line", (line) => {
    const reply = JSON.parse(line);
    waiting.get(reply.id)?.(reply);
    waiting.delete(reply.id);
  });
  let nextId = 1;
  const rpc = (method: string, params?: unknown) =>
    new Promise<{ result?: ToolResult; error?: unknown }>((answer) => {
      const id = nextId++;
      waiting.set(id, answer);
      child.stdin!.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  await rpc("initialize", { protocolVersion: "2025-11-25" });
  const tool = async (name: string, args: Record<string, unknown> = {}) => {
    const started = performance.now();
    const reply = await rpc("tools/call", { name, arguments: args });
    const ms = performance.now() - started;
    if (!reply.result || reply.result.isError) {
      throw new Error(`${name} failed: ${JSON.stringify(reply.result ?? reply.error)}`);
    }
    return { ms, result: reply.result };
  };
  // A page tool answers once the page is ready.
  await tool("get_state");
  const inspector = await PageInspector.connect(port);
  return {
    tool,
    evaluate: (body) => inspector.evaluate(body),
    async close() {
      inspector.close();
      child.stdin!.end();
      await Promise.race([new Promise((done) => child.once("exit", done)), sleep(10000)]);
      if (child.exitCode === null) child.kill();
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

/**
 * Page statements that make a stereo sound of `seconds` at `rate` and open it as a new tab named
 * `name`: two tones whose level changes every few seconds, so that neighbouring columns of a
 * fitted view differ, as they do in speech or music. With `shared`, both channels are one array,
 * as in a generated tone.
 */
export function makeSoundScript(
  seconds: number,
  rate: number,
  name: string,
  shared = false,
): string {
  return `
    const frames = Math.round(${seconds} * ${rate});
    const left = new Float32Array(frames);
    const right = ${shared} ? left : new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      const level = 0.15 + 0.8 * Math.abs(Math.sin(i / 2100000)) * (((i >> 15) % 5) / 5);
      left[i] = level * Math.sin(i * ${(2 * Math.PI * 440) / rate});
      if (!${shared}) right[i] = level * 0.7 * Math.sin(i * ${(2 * Math.PI * 660) / rate});
    }
    window.__wugsound.load(new window.__wugsound.Sound(${rate}, [left, right]), {
      name: ${JSON.stringify(name)},
    });`;
}

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

export const round2 = (value: number) => Math.round(value * 100) / 100;

/** One line of the report: a figure, its reference and the target. */
export function report(name: string, figure: string, target: string, met: boolean | null): void {
  const verdict = met === null ? "" : met ? "  [met]" : "  [MISSED]";
  console.log(`${name.padEnd(44)} ${figure}${target ? `  (target ${target})` : ""}${verdict}`);
}
