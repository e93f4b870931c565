#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test;
# then builds and runs the tests again under AddressSanitizer and UBSan, and the
# plug-in's threading tests under ThreadSanitizer.  The last line is ctest's summary
# of the normal tree.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quorlan_install_deps

JOBS=$(nproc)
quorlan_launcher
LAUNCHER=("${QUORLAN_LAUNCHER[@]}")
# The sanitizer trees build at -Og: about half the compile time of -O1, still quick to run.
SAN_BUILD=(-DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_FLAGS_SANITIZE="-Og -g1" -DQUORLAN_WERROR=ON -DQUORLAN_BENCH=OFF)
SAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
TSAN_FLAGS="-fsanitize=thread"
# The tests that run work on more than one thread (frames while another thread reads audio,
# status or errors; device reader threads): test names holding "ReadWhileFramesRun" or
# "Threads", in these test programs.
TSAN_TESTS="*ReadWhileFramesRun*:*Threads*"
TSAN_TARGETS=(host_tests storage_tests)

echo "== sanitizer build (address, undefined)"
cmake -S . -B build-asan -G Ninja "${SAN_BUILD[@]}" \
  -DCMAKE_CXX_FLAGS="$SAN_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" "${LAUNCHER[@]}" >/dev/null
cmake --build build-asan -j "$JOBS"

echo "== sanitizer tests (address, undefined)"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$JOBS" --output-on-failure --timeout 900)

echo "== thread sanitizer build and tests (plug-in threads)"
cmake -S . -B build-tsan -G Ninja "${SAN_BUILD[@]}" \
  -DCMAKE_CXX_FLAGS="$TSAN_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" "${LAUNCHER[@]}" >/dev/null
cmake --build build-tsan -j "$JOBS" --target "${TSAN_TARGETS[@]}"
for t in "${TSAN_TARGETS[@]}"; do
  TSAN_OPTIONS=halt_on_error=1 "./build-tsan/tests/$t" --gtest_filter="$TSAN_TESTS"
done

echo "== fuzzing (each target for a fixed number of executions)"
bash scripts/fuzz.sh

echo "== normal build"
quorlan_configure_normal build
cmake --build build -j "$JOBS"

# The save rows that read fs.protected_regular and fs.protected_symlinks show the system's
# refusal in shared sticky folders only where both are on; protected_regular at 2 covers the
# folders only a group may write too.  The settings are the whole system's:
# they are switched only here, while no other test of this run runs, and put back as they were
# read however the rows end (with-settings-on.sh also makes overlapping runs take turns).  The
# normal tests follow, so that ctest's summary stays the last line.
echo "== shared-folder protection rows (fs.protected_regular at 2, fs.protected_symlinks on)"
if ! bash scripts/with-settings-on.sh /proc/sys/fs/protected_regular=2 /proc/sys/fs/protected_symlinks -- \
    ./build/tests/foundation_tests --gtest_filter=WriteBackRoute.SaveReachesOnlyWhatAPlainOpenReaches; then
  echo "shared-folder protection rows failed"
  exit 1
fi

echo "== tests"
(cd build && ctest -j "$JOBS" --output-on-failure --timeout 900)
