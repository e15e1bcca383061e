#!/usr/bin/env bash
# Builds everything and runs every suite: native unit tests (plain and under ASan+UBSan),
# the page's unit tests, and the end-to-end tests (real window under Xvfb, Chromium, FFmpeg,
# the MCP client). Ends with one line "N passed, N failed" over all suites.
set -uo pipefail
cd "$(dirname "$0")/.."
out=test-output
rm -rf "$out" && mkdir -p "$out"
jobs=$(nproc)
broken=()

step() { # name, command...
  local name=$1; shift
  echo "== $name"
  if ! "$@"; then broken+=("$name"); fi
}

export DBUS_SESSION_BUS_ADDRESS=disabled: GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export GST_PLUGIN_FEATURE_RANK=fakeaudiosink:max

step "build" scripts/build.sh
step "build (sanitizers)" bash -c "cmake -S . -B build-asan -DWUG_SANITIZE=ON -DWUG_UNIT_ONLY=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null && cmake --build build-asan -j$jobs"

step "native unit tests" ctest --test-dir build -L unit -j"$jobs" --output-on-failure --output-junit "$PWD/$out/native.xml"
# GLib hands out GStreamer's objects (caps, buffers, messages, elements) from slabs of its own
# unless told to use malloc, and the leak checker sees no leak inside a slab.
step "native unit tests (sanitizers)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 G_SLICE=always-malloc \
  ctest --test-dir build-asan -L unit -j"$jobs" --output-on-failure --output-junit "$PWD/$out/native-asan.xml"
step "page unit tests" npx vitest run --reporter=default --reporter=json --outputFile.json="$out/page.json"
step "end-to-end tests" xvfb-run -a -s "-screen 0 1600x1000x24" \
  npx vitest run -c vitest.e2e.config.ts --reporter=default --reporter=json --outputFile.json="$out/e2e.json"

node scripts/summary.mjs "$out" "${broken[@]+"${broken[@]}"}"
