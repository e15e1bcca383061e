#!/usr/bin/env bash
# Installs what building, running and testing Wug Sound need on Debian 12, then the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake pkg-config libwebkit2gtk-4.1-dev libbrotli-dev brotli
  nlohmann-json3-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libopusfile-dev libopus-dev
  # run: media decoding (the native decoder's and the web view's) and playback in the web view;
  # the native decoder uses parsebin, appsrc, appsink, audioconvert, vorbisdec and the Ogg demuxer
  # (base), flacdec, mpg123audiodec and the MP4, Matroska and WAV demuxers (good), and
  # avdec_mp3float, avdec_aac and avdec_opus (libav); Ogg Opus it decodes with libopusfile, Opus in
  # other containers with libopus
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  libopusfile0 libopus0
  # tests: headless display, screenshots (and reading their text), browser, real audio tools,
  # a window manager and the reading of window states (full screen)
  xvfb xauth xdotool imagemagick chromium ffmpeg sox wrk tesseract-ocr openbox x11-utils
  # tests: the encoders people make files with, for the decoder's corpus of files
  lame vorbis-tools opus-tools flac
)
missing=()
# Node.js and npm: Debian's, unless the machine already has its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# The page's build tools need Node.js 20 or later; Debian 12 ships 18, so take 20 from npm then.
if [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
  npm install --global --no-audit --no-fund node@20
  hash -r
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
