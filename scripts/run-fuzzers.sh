#!/usr/bin/env bash
# Runs every fuzz target in BUILD for SECONDS each, in parallel, on a copy of its seed corpus
# (fuzz/corpus/<name>/). Any crash fails the run and leaves its input in build/fuzz-crashes.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
crashes=$build/fuzz-crashes
mkdir -p "$crashes"
status=0
pids=()
for target in "$build"/fuzz/*/fuzz_*; do
  [[ -x $target ]] || continue
  name=${target##*/fuzz_}
  work=$(mktemp -d)
  [[ -d fuzz/corpus/$name ]] && cp -r fuzz/corpus/"$name"/. "$work"/
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/$name-" "$work" >"$build/fuzz-$name.log" 2>&1 &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then echo "fuzz $name: ok"; else echo "fuzz $name: FAILED (see $build/fuzz-$name.log)"; status=1; fi
done
exit $status
