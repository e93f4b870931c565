#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan), warnings as errors, with the
# plug-in and the tools, and runs each target.
#   bash scripts/fuzz.sh                 every target for a fixed number of executions (CI)
#   bash scripts/fuzz.sh --runs N        every target for N executions
#   bash scripts/fuzz.sh --seconds S [NAME...]   long runs outside CI, S seconds per target
# A target whose runs are slow (each loads a whole machine) sets its own CI count with a line
# "// fuzz-runs: N" in its source; --runs overrides it.
# Seeds come from fuzz/seeds/<name>/ and are never changed: each run works on a copy,
# and what a run finds is left in build-fuzz/findings/<name>/.  A finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quorlan_install_deps

RUNS=20000
RUNS_GIVEN=
SECONDS_PER_TARGET=
NAMES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; RUNS_GIVEN=1; shift 2 ;;
    --seconds) SECONDS_PER_TARGET="$2"; shift 2 ;;
    *) NAMES+=("$1"); shift ;;
  esac
done

if ! ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzzing: no targets"
  exit 0
fi

quorlan_launcher
# float-cast-overflow: gcc's UBSan has no such check, and a NaN from the host must never reach an
# integer conversion.
FUZZ_FLAGS="-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer -g1"
SAN_LINK="-fsanitize=address,undefined,float-cast-overflow"
# This is CI's clang tree, and the Android host builds the plug-in with clang: warnings are errors
# here as in the gcc trees, and the tree builds everything but the tests (the plug-in itself, the
# tools, the fuzz targets).  The plug-in links the sanitizer runtime as a shared library, since
# clang puts no runtime into a shared library and the plug-in allows no undefined symbol.
echo "== fuzz build (clang, address, undefined, float-cast-overflow)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_FLAGS_SANITIZE="-O1" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$FUZZ_FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$SAN_LINK" -DCMAKE_SHARED_LINKER_FLAGS="$SAN_LINK -shared-libsan" \
  -DQUORLAN_WERROR=ON -DQUORLAN_TESTS=OFF -DQUORLAN_BENCH=OFF -DQUORLAN_FUZZ=ON \
  "${QUORLAN_LAUNCHER[@]}" >/dev/null
cmake --build build-fuzz -j "$(nproc)"

if [ ${#NAMES[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do NAMES+=("$(basename "$src" .cpp)"); done
fi

failed=0
for name in "${NAMES[@]}"; do
  corpus="build-fuzz/corpus/$name"
  findings="build-fuzz/findings/$name"
  rm -rf "$corpus"; mkdir -p "$corpus" "$findings"
  if [ -d "fuzz/seeds/$name" ]; then cp -r "fuzz/seeds/$name/." "$corpus/"; fi
  runs="$RUNS"
  own=$(sed -n 's|^// fuzz-runs: *\([0-9][0-9]*\).*|\1|p' "fuzz/$name.cpp")
  if [ -z "$RUNS_GIVEN" ] && [ -n "$own" ]; then runs="$own"; fi
  limit=(-runs="$runs")
  if [ -n "$SECONDS_PER_TARGET" ]; then limit=(-max_total_time="$SECONDS_PER_TARGET"); fi
  echo "== fuzz $name ${limit[*]}"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build-fuzz/fuzz/fuzz_$name" "${limit[@]}" -malloc_limit_mb=256 -rss_limit_mb=2048 \
      -timeout=10 -artifact_prefix="$findings/" -print_final_stats=0 "$corpus" \
      >"build-fuzz/fuzz-$name.log" 2>&1; then
    echo "fuzz target $name found a fault; input and log:"
    ls "$findings"
    tail -60 "build-fuzz/fuzz-$name.log"
    failed=1
  fi
done
exit $failed
