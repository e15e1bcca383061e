#!/usr/bin/env bash
# Builds the page into dist-native/ and the native program into build/wugsound.
set -euo pipefail
cd "$(dirname "$0")/.."
npx vite build --logLevel warn
PROBE_OUT="$PWD/build/probe-dist" npx vite build -c tests/shell/probe/vite.config.ts
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
