#!/usr/bin/env bash
# The emulator's main run: builds the plug-in, the headless host and the demo ROM set, then runs
# the demo ROM for a few seconds of machine time and writes out/demo.png and out/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quorlan_install_deps

BUILD="${QUORLAN_BUILD_DIR:-build}"
quorlan_configure_normal "$BUILD"
cmake --build "$BUILD" --target fmtowns-headless demo_rom -j "${QUORLAN_JOBS:-$(nproc)}"

mkdir -p out
FRAMES="${QUORLAN_DEMO_FRAMES:-240}"
"$BUILD/tools/headless/fmtowns-headless" \
  --system-dir "$BUILD/demo-rom" \
  --save-dir out/save \
  --frames "$FRAMES" \
  --png out/demo.png \
  --wav out/demo.wav
echo "wrote out/demo.png and out/demo.wav"
