// The MCP server of the real program under Xvfb, driven by the official MCP TypeScript SDK over
// standard input/output and over Streamable HTTP, plus raw clients for what the SDK never sends.
import { spawn, type ChildProcess } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  exited,
  headlessEnv,
  program,
  root,
  sleep,
  startProgram,
  waitForWindow,
  watchStderr,
} from "./harness";

const catalog = JSON.parse(readFileSync(join(root, "resources/tools.json"), "utf8"));
const guide = readFileSync(join(root, "resources/AGENTS.md"), "utf8");

// A stand-in FFmpeg that takes its time and answers as an LGPL build, so a native tool call
// can be held for a while.
const scratch = mkdtempSync(join(tmpdir(), "wug-mcp-e2e-"));
const ffmpegDir = join(scratch, "ffmpeg");
function writeSlowFfmpeg(): void {
  rmSync(ffmpegDir, { recursive: true, force: true });
  const bin = join(ffmpegDir, "bin");
  mkdirSync(bin, { recursive: true });
  const script = join(bin, "ffmpeg");
  writeFileSync(
    script,
    [
      "#!/bin/sh",
      'sleep "${WUG_TEST_FFMPEG_DELAY:-0}"',
      'case "$1" in',
      '  -version) printf "ffmpeg version 9.9-test\\nconfiguration: --enable-shared\\n" ;;',
      '  -L) printf "GNU Lesser General Public License version 2.1\\n" ;;',
      "  *) exit 1 ;;",
      "esac",
      "",
    ].join("\n"),
  );
  chmodSync(script, 0o755);
}

let nextPort = 40000 + Math.floor(Math.random() * 20000);
function freshPort(): number {
  nextPort += 1;
  return nextPort;
}

function textOf(result: unknown): string {
  const content = (result as { content: Array<{ type: string; text: string }> }).content;
  expect(content).toHaveLength(1);
  expect(content[0].type).toBe("text");
  return content[0].text;
}

interface RawReply {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** One HTTP request with full control over its headers. */
function rawPost(
  port: number,
  body: string | Buffer,
  headers: Record<string, string> = {},
  path = "/mcp",
  method = "POST",
): Promise<RawReply> {
  return new Promise((resolvePromise, reject) => {
    let answered = false;
    const req = request(
      {
        host: "127.0.0.1",
        port,
        path,
        method,
        headers: { host: `127.0.0.1:${port}`, "content-type": "application/json", ...headers },
        setHost: false,
        agent: false,
      },
      (res) => {
        answered = true;
        const chunks: Buffer[] = [];
        res.on("data", (chunk: Buffer) => chunks.push(chunk));
        res.on("end", () =>
          resolvePromise({
            status: res.statusCode ?? 0,
            headers: res.headers,
            body: Buffer.concat(chunks).toString(),
          }),
        );
      },
    );
    // A refused body is not read to its end: the server may close while the body is still
    // being sent, after it has answered.
    req.on("error", (error) => {
      if (!answered) reject(error);
    });
    req.end(body);
  });
}

async function waitForEndpoint(port: number, timeoutMs = 20000): Promise<void> {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    try {
      const reply = await rawPost(port, JSON.stringify({ jsonrpc: "2.0", id: 0, method: "ping" }));
      if (reply.status === 200) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error(`nothing answers on port ${port}`);
}

describe("MCP over standard input/output and HTTP", () => {
  let client: Client;
  let transport: StdioClientTransport;
  let port: number;
  let stderr = "";

  beforeAll(async () => {
    writeSlowFfmpeg();
    port = freshPort();
    transport = new StdioClientTransport({
      command: program,
      args: ["--mcp", `--mcp-http=${port}`],
      env: headlessEnv({ WUGSOUND_FFMPEG_DIR: ffmpegDir, WUG_TEST_FFMPEG_DELAY: "2" }) as Record<
        string,
        string
      >,
      stderr: "pipe",
    });
    watchStderr(transport.stderr);
    transport.stderr?.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
    client = new Client({ name: "wug-e2e", version: "1.0.0" });
    await client.connect(transport);
  });

  afterAll(async () => {
    await client.close();
  });

  it("initializes with the server's identity and instructions", () => {
    expect(client.getServerVersion()).toEqual({
      name: "wugsound",
      title: "Wug Sound",
      version: "0.1.4",
    });
    expect(client.getServerCapabilities()).toEqual({ tools: { listChanged: false } });
    expect(client.getInstructions()).toHaveLength(222);
  });

  it("lists the twenty tools of the stored catalog", async () => {
    const listed = await client.listTools();
    expect(listed.tools).toEqual(catalog);
  });

  it("answers guide with the whole guide", async () => {
    const result = await client.callTool({ name: "guide", arguments: {} });
    expect(result.isError).toBeUndefined();
    expect(textOf(result)).toBe(guide);
  });

  it("runs a tool in the live page (the page's own failure proves the road)", async () => {
    const result = await client.callTool({ name: "get_state", arguments: {} });
    const text = textOf(result);
    if (result.isError) {
      expect(text).toBe("Unknown command: get_state");
    } else {
      expect(JSON.parse(text)).toHaveProperty("active_sound");
    }
  });

  it("turns argument faults into tool failures and protocol faults into errors", async () => {
    const invalid = await client.callTool({ name: "new_sound", arguments: { colour: "red" } });
    expect(invalid.isError).toBe(true);
    expect(textOf(invalid)).toBe("Unknown argument: colour");
    const wrongType = await client.callTool({ name: "select", arguments: { start: "1" } });
    expect(textOf(wrongType)).toBe("Invalid type for start");
    await expect(client.callTool({ name: "Guide", arguments: {} })).rejects.toThrow(
      "Unknown tool: Guide",
    );
  });

  it("serves the same tools over Streamable HTTP", async () => {
    await waitForEndpoint(port);
    const http = new Client({ name: "wug-e2e-http", version: "1.0.0" });
    await http.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
    expect((await http.listTools()).tools).toEqual(catalog);
    expect(textOf(await http.callTool({ name: "guide", arguments: {} }))).toBe(guide);
    await http.close();
  });

  it("answers a ping from the other transport while a tool call is held", async () => {
    await waitForEndpoint(port);
    const started = Date.now();
    let heldDone = false;
    const held = client
      .callTool({ name: "ffmpeg_info", arguments: {} }, undefined, {
        timeout: 60000,
      })
      .finally(() => (heldDone = true));
    await sleep(300);
    const ping = await rawPost(port, JSON.stringify({ jsonrpc: "2.0", id: 9, method: "ping" }));
    expect(ping.body).toBe('{"id":9,"jsonrpc":"2.0","result":{}}');
    // Answered while the tool call (seconds of the slow stand-in) is still held, not after it.
    expect(heldDone).toBe(false);
    const info = await held;
    expect(Date.now() - started).toBeGreaterThanOrEqual(3500); // two runs of the slow stand-in
    expect(info.isError).toBeUndefined();
    expect(JSON.parse(textOf(info))).toEqual({
      licence: "GNU Lesser General Public License version 2.1\n",
      path: join(ffmpegDir, "bin", "ffmpeg"),
      replaceable: true,
      version: "ffmpeg version 9.9-test",
    });
  });

  it("switches its endpoint off and on with agent_control", async () => {
    const off = await client.callTool({ name: "agent_control", arguments: { enabled: false } });
    expect(textOf(off)).toBe('{"http_enabled":false}');
    await expect(rawPost(port, "{}")).rejects.toThrow();
    const on = await client.callTool({ name: "agent_control", arguments: { enabled: true } });
    expect(textOf(on)).toBe('{"http_enabled":true}');
    await waitForEndpoint(port);
  });

  it("guards the endpoint against foreign hosts and origins and oversized bodies", async () => {
    const ping = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" });
    const evil = await rawPost(port, ping, { host: "evil.example" });
    expect([evil.status, evil.body]).toEqual([403, "Forbidden host"]);
    const origin = await rawPost(port, ping, { origin: "http://evil.example" });
    expect([origin.status, origin.body]).toEqual([403, "Forbidden origin"]);
    const get = await rawPost(port, "", {}, "/mcp", "GET");
    expect([get.status, get.headers.allow]).toEqual([405, "POST"]);
    const wrongPath = await rawPost(port, ping, {}, "/mcp/");
    expect(wrongPath.status).toBe(404);
    const big = await rawPost(port, Buffer.alloc(16 * 1024 * 1024 + 1, 0x20));
    expect([big.status, big.body]).toEqual([413, "Request too large"]);
    const broken = await rawPost(port, "\xff{");
    expect(broken.status).toBe(200);
    expect(JSON.parse(broken.body).error.code).toBe(-32700);
    const notification = await rawPost(
      port,
      JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }),
    );
    expect([notification.status, notification.body]).toEqual([202, ""]);
    expect(stderr).not.toMatch(/AddressSanitizer|terminate called|Segmentation/);
  });
});

/** A 16-bit mono 44,100 Hz WAV file of silence. */
function silentWav(frames: number): Buffer {
  const data = frames * 2;
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(88200, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data, 40);
  return Buffer.concat([header, Buffer.alloc(data)]);
}

/** Sends raw lines to `wugsound --mcp` and collects the reply lines until the process ends. */
async function stdioSession(
  lines: Array<string | Buffer>,
  env: Record<string, string> = {},
): Promise<{ replies: string[]; status: number | string; stderr: string }> {
  const child: ChildProcess = startProgram(["--mcp"], { env });
  let out = "";
  let err = "";
  child.stdout?.on("data", (chunk: Buffer) => (out += chunk.toString()));
  child.stderr?.on("data", (chunk: Buffer) => (err += chunk.toString()));
  for (const line of lines) child.stdin?.write(line);
  child.stdin?.end();
  const status = await exited(child, 60000);
  return { replies: out.split("\n").filter((line) => line !== ""), status, stderr: err };
}

describe("the standard-input transport", () => {
  it("answers every accepted request before it ends with status 0 when the input closes", async () => {
    writeSlowFfmpeg();
    const session = await stdioSession(
      [
        '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ffmpeg_info"}}\n',
        '{"jsonrpc":"2.0","id":2,"method":"ping"}\n',
        "\n",
        "{\n",
        '[{"jsonrpc":"2.0","id":3,"method":"ping"}]\r\n',
      ],
      { WUGSOUND_FFMPEG_DIR: ffmpegDir, WUG_TEST_FFMPEG_DELAY: "1" },
    );
    expect(session.status).toBe(0);
    expect(session.replies).toHaveLength(4);
    expect(session.replies[session.replies.length - 1]).toMatch(
      /^\{"id":1,"jsonrpc":"2.0","result":\{"content"/,
    );
    expect(session.replies).toContain('{"id":2,"jsonrpc":"2.0","result":{}}');
    expect(
      session.replies.some((line) =>
        line.startsWith('{"error":{"code":-32700,"message":"Parse error: '),
      ),
    ).toBe(true);
    expect(session.replies).toContain(
      '{"error":{"code":-32600,"message":"Invalid JSON-RPC 2.0 request"},"id":null,"jsonrpc":"2.0"}',
    );
  });

  it("answers a line that is not UTF-8 with a parse error and reads on", async () => {
    const session = await stdioSession([
      '{"jsonrpc":"2.0","id":1,"method":"ping"}\n',
      Buffer.from([0x7b, 0xff, 0x7d, 0x0a]),
      '{"jsonrpc":"2.0","id":2,"method":"ping"}\n',
    ]);
    expect(session.status).toBe(0);
    expect(session.replies).toHaveLength(3);
    expect(session.replies).toContain('{"id":1,"jsonrpc":"2.0","result":{}}');
    expect(session.replies).toContain('{"id":2,"jsonrpc":"2.0","result":{}}');
    expect(
      session.replies.some(
        (line) =>
          line.startsWith('{"error":{"code":-32700,"message":"Parse error: ') &&
          line.endsWith('"},"id":null,"jsonrpc":"2.0"}'),
      ),
    ).toBe(true);
  });

  it("survives a huge line and deep nesting", async () => {
    const session = await stdioSession([
      `{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"${"x".repeat(30_000_000)}"}}\n`,
      "[".repeat(1_000_000) + "\n",
      '{"jsonrpc":"2.0","id":3,"method":"ping"}\n',
    ]);
    expect(session.status).toBe(0);
    expect(session.replies).toHaveLength(3);
    expect(session.stderr).not.toMatch(/terminate called|Segmentation/);
  });
});

describe("a page call held while the page loads", () => {
  it("answers a ping over HTTP at once while a stdio tool call waits for the page", async () => {
    const port = freshPort();
    const child = startProgram(["--mcp", `--mcp-http=${port}`]);
    let out = "";
    child.stdout?.on("data", (chunk: Buffer) => (out += chunk.toString()));
    // Sent at once: the call waits for the page to install its automation entry.
    child.stdin?.write(
      '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state","arguments":{}}}\n',
    );
    try {
      await waitForEndpoint(port);
      const heldWhilePinged = !out.includes('"id":1');
      const ping = await rawPost(port, JSON.stringify({ jsonrpc: "2.0", id: 2, method: "ping" }));
      expect(ping.body).toBe('{"id":2,"jsonrpc":"2.0","result":{}}');
      // Answered before the held call, which waits for the page to load, not behind it.
      expect(heldWhilePinged).toBe(true);
      expect(out).not.toContain('"id":1');
      const until = Date.now() + 60000;
      while (!out.includes('"id":1') && Date.now() < until) await sleep(50);
      expect(out).toMatch(/^\{"id":1,"jsonrpc":"2.0","result":\{"content":\[/);
    } finally {
      child.stdin?.end();
      expect(await exited(child, 30000)).toBe(0);
    }
  });
});

describe("a second launch", () => {
  it("hands its file and --agent over to the running editor and exits 0", async () => {
    const runtime = mkdtempSync(join(tmpdir(), "wug-runtime-"));
    const env = { XDG_RUNTIME_DIR: runtime };
    const port = freshPort();
    const first = startProgram([], { env: { ...env, WUGSOUND_MCP_PORT: String(port) } });
    let firstErr = "";
    first.stderr?.on("data", (chunk: Buffer) => (firstErr += chunk.toString()));
    try {
      await waitForWindow("Untitled — Wug Sound");
      writeFileSync(join(scratch, "take.wav"), silentWav(4410));
      const later = spawn(program, ["--agent", "take.wav"], {
        env: headlessEnv({ ...env, WUGSOUND_MCP_PORT: String(port + 1) }),
        cwd: scratch,
      });
      watchStderr(later.stderr);
      expect(await exited(later, 20000)).toBe(0);
      // The endpoint of the running editor starts on its own port, not the later launch's.
      await waitForEndpoint(port);
      await expect(rawPost(port + 1, "{}")).rejects.toThrow();
      // The file, named relative to the later launch's folder, opens in the running editor.
      await waitForWindow("take — Wug Sound");
      // A plain later launch only brings the window forward.
      const plain = spawn(program, [], { env: headlessEnv(env), cwd: scratch });
      watchStderr(plain.stderr);
      expect(await exited(plain, 20000)).toBe(0);
      // A later launch needs no window system to hand over. A name that is not UTF-8 is skipped
      // with a line on standard error, never opened as its U+FFFD lookalike.
      writeFileSync(join(scratch, "bad\ufffd.wav"), silentWav(4410));
      writeFileSync(join(scratch, "again.wav"), silentWav(4410));
      const bare = spawn("sh", ["-c", `exec "$0" "$(printf 'bad\\377.wav')" again.wav`, program], {
        env: headlessEnv({ ...env, DISPLAY: undefined, WAYLAND_DISPLAY: undefined }),
        cwd: scratch,
      });
      watchStderr(bare.stderr);
      let bareErr = "";
      bare.stderr?.on("data", (chunk: Buffer) => (bareErr += chunk.toString()));
      expect(await exited(bare, 20000)).toBe(0);
      expect(bareErr).toBe(
        "wugsound: The file name bad\ufffd.wav is not valid UTF-8, so Wug Sound cannot open it.\n",
      );
      await waitForWindow("again — Wug Sound");
      // More names than the running editor takes from one launch: a clear line, and no editor.
      const longNames = Array.from({ length: 10 }, (_, i) => `${"n".repeat(110_000)}${i}.wav`);
      const oversize = spawn(program, longNames, { env: headlessEnv(env), cwd: scratch });
      watchStderr(oversize.stderr);
      let oversizeErr = "";
      oversize.stderr?.on("data", (chunk: Buffer) => (oversizeErr += chunk.toString()));
      expect(await exited(oversize, 20000)).toBe(1);
      expect(oversizeErr).toBe(
        "wugsound: The file names of this launch come to more than the 1 MiB that the running " +
          "editor takes from one launch, so nothing was opened; name fewer files at a time.\n",
      );
      const state = await rawPost(
        port,
        JSON.stringify({
          jsonrpc: "2.0",
          id: 1,
          method: "tools/call",
          params: { name: "get_state", arguments: {} },
        }),
      );
      const names = (
        JSON.parse(textOf(JSON.parse(state.body).result)) as { sounds: { name: string }[] }
      ).sounds.map((sound) => sound.name);
      expect(names).toContain("again");
      expect(names.join()).not.toContain("bad");
      expect(firstErr).not.toMatch(/wugsound: /);
    } finally {
      first.kill("SIGTERM");
      await exited(first).catch(() => undefined);
      rmSync(runtime, { recursive: true, force: true });
    }
  });
});

afterAll(() => rmSync(scratch, { recursive: true, force: true }));
