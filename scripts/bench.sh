#!/usr/bin/env bash
# Runs the benchmarks: the page's (Vitest bench), the native ones (Google Benchmark) and the shell's
# page-call throughput and start-up time in a real window under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
export DBUS_SESSION_BUS_ADDRESS=disabled: GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GST_PLUGIN_FEATURE_RANK=fakeaudiosink:max

echo "== page"
npx vitest bench --run
echo "== native"
for bench in build/tests/bench_*; do
  [ -x "$bench" ] && "$bench"
done
echo "== shell: raw bodies both ways at 100 and 700 MB (byte road and scheme), small calls, memory"
xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/shell/byte-road-bench.mjs
for script in tests/bench/*.ts; do
  [ -f "$script" ] && xvfb-run -a -s "-screen 0 1600x1000x24" npx vite-node "$script"
done
echo "== long sounds: an hour of stereo WAV opened, inspected and saved in the window, each figure beside its reference"
xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/long-sounds-bench.mjs
echo "== long sounds: an hour of stereo WAV at 16, 24 and 32-bit float opened, each beside sox on the same file"
xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/wav-depths-bench.mjs
echo "== long sounds in other encodings: the hour as MP3, M4A, Ogg, Opus, WebM and FLAC, each beside ffmpeg"
xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/compressed-bench.mjs
echo "== damaged WAV files: a seeded corpus opened through open_sound and through the window"
xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/damaged/damaged-wavs-bench.mjs
echo "== long sounds: memory after each of ten whole-hour effects and after the tab closes, beside the live samples"
xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/session-memory-bench.mjs
echo "== long sounds: Ctrl+S of six hours five times, beside cp + sync and the float samples (needs about 12 GB)"
xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/long-save-bench.mjs
echo "== MCP: pings over stdio and HTTP, page round-trips"
xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/mcp/mcp-bench.mjs
exit 0
