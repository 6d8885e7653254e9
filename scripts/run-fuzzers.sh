#!/usr/bin/env bash
# Runs every fuzz target in BUILD for SECONDS each, in parallel, on a copy of its seed corpus
# (fuzz/corpus/<name>/). Any crash fails the run and leaves its input in BUILD/fuzz-crashes.
# Each target first replays every file of its corpus once: a crash found here becomes a
# regression test by adding its input to fuzz/corpus/<name>/ (named after what it caught).
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
crashes=$build/fuzz-crashes
mkdir -p "$crashes"
status=0
pids=()
works=()
trap 'rm -rf "${works[@]}"' EXIT
for target in "$build"/fuzz/*/fuzz_*; do
  [[ -x $target ]] || continue
  name=${target##*/fuzz_}
  work=$(mktemp -d)
  works+=("$work")
  [[ -d fuzz/corpus/$name ]] && cp -r fuzz/corpus/"$name"/. "$work"/
  (
    # Regressions first: every seed once, on its own, so a failure names its input.
    mapfile -t seeds < <(find "fuzz/corpus/$name" -type f 2>/dev/null | sort)
    if ((${#seeds[@]})); then
      "$target" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$crashes/$name-" "${seeds[@]}" ||
        { echo "fuzz $name: a seed of fuzz/corpus/$name fails"; exit 1; }
    fi
    exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/$name-" "$work"
  ) >"$build/fuzz-$name.log" 2>&1 &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then echo "fuzz $name: ok"; else echo "fuzz $name: FAILED (see $build/fuzz-$name.log)"; status=1; fi
done
exit $status
