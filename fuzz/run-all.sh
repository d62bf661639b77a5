#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60), starting from the
# seed inputs in fuzz/seeds/<target>/. Exits non-zero when a target finds a crash.
#   fuzz/run-all.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
build="${2:-$here/../build-fuzz}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2

status=0
for target in today_update_fuzz chart_master_fuzz notebook_fuzz; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/artifacts/$target"
  seeds=()
  [ -d "$here/seeds/$target" ] && seeds=("$here/seeds/$target")
  echo "== $target for ${seconds}s"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$target/" "$corpus" "${seeds[@]}" 2>"$build/$target.log"; then
    echo "!! $target failed; see $build/$target.log and $build/artifacts/$target/"
    tail -n 40 "$build/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|cov:|Done" "$build/$target.log" | tail -n 3
  fi
done
exit "$status"
