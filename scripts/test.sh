#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and end-to-end tests (with
# private PulseAudio, X and D-Bus services), the same tests again built with AddressSanitizer
# (leak checking on) and UndefinedBehaviorSanitizer, then each fuzz target for a bounded time;
# the Debian package is built and checked after the first tests.
#   scripts/test.sh                 everything
#   VORLANE_FUZZ_SECONDS=10 scripts/test.sh
#   VORLANE_SANITIZERS=0 scripts/test.sh      without the sanitizer stage
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
jobs=$(nproc)

cmake -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_TESTS=ON
cmake --build build -j"$jobs"
scripts/with-services.sh ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

# The Debian package, built from a copy of the tree (which stays clean) without its own tests
# (they ran above), then checked by lintian; the software centres' metadata validated.
scripts/build-package.sh --check
appstreamcli validate --no-net data/org.vorlane.Vorlane.metainfo.xml

# Sanitizer stage: any report ends the process that made it (abort_on_error, halt_on_error),
# which fails its test. Suppressions cover third-party libraries only; allocations are unwound
# in full so that they match those libraries' own frames.
if [[ ${VORLANE_SANITIZERS:-1} != 0 ]]; then
  # -O1 with line tables only: half the build time of -O2 -g, reports still name file and line.
  cmake -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_TESTS=ON -DVORLANE_SANITIZE=address,undefined \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
  cmake --build build-asan -j"$jobs"
  supp=$PWD/tests/hardening/sanitizers
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0 \
  LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp \
    scripts/with-services.sh ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900
fi

if [[ -n $(find fuzz -mindepth 2 -name CMakeLists.txt 2>/dev/null) ]]; then
  CC=clang-14 CXX=clang++-14 cmake -B build-fuzz -DVORLANE_FUZZ=ON -DVORLANE_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # Only the fuzz targets: the rest of the tree is built and tested above.
  mapfile -t fuzzers < <(cmake --build build-fuzz --target help | sed -En 's/^(\.\.\. )?(fuzz_[A-Za-z0-9_]+).*/\2/p')
  cmake --build build-fuzz -j"$jobs" --target "${fuzzers[@]}"
  scripts/run-fuzzers.sh build-fuzz "${VORLANE_FUZZ_SECONDS:-60}"
fi
