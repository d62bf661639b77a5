#!/usr/bin/env bash
# Start-up of the real app to its first rendered page, and the memory of its process tree (PSS
# summed over the UI, web and network processes) once that page is shown.
#   bench/app_startup.sh [runs] [reference-program]      (needs a DISPLAY, or starts Xvfb)
#
# With a reference program (an empty web view timed the same way, printing "first page rendered
# N ms"), its runs alternate with the app's, so that both see the same load, and the ratio of the
# medians is printed. The first page is the start-up gate's; its wait before the frame starts does
# not count. The shell's log line also gives the page's own timings (ms since its navigation).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=${1:-5}
reference=${2:-}
app="$root/build/corvana-dadir"
work=$(mktemp -d)
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
if [ -z "${DISPLAY:-}" ]; then
  display=120
  while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  sleep 1
fi

tree_pss_kb() {
  local pids=("$1") children
  children=$(pgrep -P "$1" || true)
  for child in $children; do pids+=("$child"); done
  local total=0
  for pid in "${pids[@]}"; do
    local kb
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# Runs `program args...` until its log says the first page is rendered (and, for the app, that
# its screenshot is written); prints "ms kb".
measure() {
  local log="$work/log" pid ms kb
  : >"$log"
  XDG_DATA_HOME="$work/data-$RANDOM$RANDOM" FLOOR_STAY=1 "$@" 2>"$log" &
  pid=$!
  for _ in $(seq 600); do
    grep -q "first page rendered" "$log" && { [ "$1" != "$app" ] || grep -q "screenshot of the window written" "$log"; } && break
    sleep 0.05
  done
  ms=$(sed -n 's/.*first page rendered \([0-9]*\) ms.*/\1/p' "$log" | head -n 1)
  kb=$(tree_pss_kb "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$1" = "$app" ] && sed -n 's/.*page timings/  page timings/p' "$log" >&2
  if [ -z "$ms" ]; then
    # A run that never rendered is reported with its log and left out of the medians.
    echo "$* rendered no page; its log ends:" >&2
    tail -n 5 "$log" >&2
  fi
  echo "${ms:-failed} $kb"
}

times=()
memories=()
reference_times=()
for run in $(seq "$runs"); do
  if [ -n "$reference" ]; then
    read -r ms _ < <(measure "$reference")
    [ "$ms" != failed ] && reference_times+=("$ms")
    echo "run $run: reference first page rendered after ${ms} ms"
  fi
  read -r ms kb < <(measure "$app" --screenshot "$work/shot.png")
  if [ "$ms" != failed ]; then
    times+=("$ms")
    memories+=("$kb")
  fi
  echo "run $run: app first page rendered after ${ms} ms; process tree PSS $((kb / 1024)) MB"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
app_median=$(median "${times[@]}")
echo "median over ${#times[@]} of $runs runs: start-up to first rendered page $app_median ms, process tree PSS $(($(median "${memories[@]}") / 1024)) MB (largest $(($(printf '%s\n' "${memories[@]}" | sort -n | tail -n 1) / 1024)) MB)"
if [ -n "$reference" ]; then
  reference_median=$(median "${reference_times[@]}")
  echo "reference median $reference_median ms over ${#reference_times[@]} runs; app / reference $(awk -v a="$app_median" -v r="$reference_median" 'BEGIN {printf "%.2f", a / r}')"
fi
