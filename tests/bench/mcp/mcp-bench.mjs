// Round-trip times of the MCP server in the real program: 1,000 pings over standard input/output,
// 1,000 pings over HTTP and 200 tool calls that travel through the live page and back.
// Run under a display: xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/mcp/mcp-bench.mjs
import { spawn } from "node:child_process";
import { request } from "node:http";
import { createInterface } from "node:readline";
import { headlessEnv, program } from "../../headless.mjs";
const port = 20000 + Math.floor(Math.random() * 10000);

const child = spawn(program, ["--mcp", `--mcp-http=${port}`], {
  env: headlessEnv(),
  stdio: ["pipe", "pipe", "inherit"],
});

const waiting = new Map();
createInterface({ input: child.stdout }).on("line", (line) => {
  const reply = JSON.parse(line);
  const resolveReply = waiting.get(reply.id);
  waiting.delete(reply.id);
  resolveReply?.(reply);
});

let nextId = 1;
function stdioCall(method, params) {
  const id = nextId++;
  return new Promise((resolveReply) => {
    waiting.set(id, resolveReply);
    child.stdin.write(
      JSON.stringify({ jsonrpc: "2.0", id, method, ...(params ? { params } : {}) }) + "\n",
    );
  });
}

function httpPing(id) {
  const body = JSON.stringify({ jsonrpc: "2.0", id, method: "ping" });
  return new Promise((resolveReply, reject) => {
    const req = request(
      {
        host: "127.0.0.1",
        port,
        path: "/mcp",
        method: "POST",
        agent: false,
        headers: { "content-type": "application/json" },
      },
      (res) => {
        let text = "";
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => resolveReply(text));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

async function measure(label, count, once) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    await once(i);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(
    `${label.padEnd(34)} n=${count}  median ${at(0.5).toFixed(3)} ms  p90 ${at(0.9).toFixed(3)} ms  max ${times[times.length - 1].toFixed(3)} ms`,
  );
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

await stdioCall("initialize", { protocolVersion: "2025-11-25" });
// Wait until the page is ready: a page tool answers (its own failure counts as an answer).
await stdioCall("tools/call", { name: "get_state", arguments: {} });
for (;;) {
  try {
    await httpPing(0);
    break;
  } catch {
    await sleep(50);
  }
}
// Warm-up.
for (let i = 0; i < 50; i++) await stdioCall("ping");

await measure("ping over standard input/output", 1000, () => stdioCall("ping"));
await measure("ping over HTTP (new connection each)", 1000, (i) => httpPing(i));
await measure("page round-trip (tools/call get_state)", 200, () =>
  stdioCall("tools/call", { name: "get_state", arguments: {} }),
);

child.stdin.end();
await new Promise((r) => child.once("exit", r));
