#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and end-to-end tests (with
# private PulseAudio, X and D-Bus services), then each fuzz target for a bounded time.
#   scripts/test.sh                 everything
#   VORLANE_FUZZ_SECONDS=10 scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
jobs=$(nproc)

cmake -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
scripts/with-services.sh ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

if [[ -n $(find fuzz -mindepth 2 -name CMakeLists.txt 2>/dev/null) ]]; then
  CC=clang-14 CXX=clang++-14 cmake -B build-fuzz -DVORLANE_FUZZ=ON -DVORLANE_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-fuzz -j"$jobs"
  scripts/run-fuzzers.sh build-fuzz "${VORLANE_FUZZ_SECONDS:-60}"
fi
