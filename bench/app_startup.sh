#!/usr/bin/env bash
# Start-up of the real app to its first rendered page, and the memory of its process tree (PSS
# summed over the UI, web and network processes) once that page is shown.
#   bench/app_startup.sh [runs]      (needs a DISPLAY, or starts Xvfb)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=${1:-5}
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

times=()
memories=()
for run in $(seq "$runs"); do
  XDG_DATA_HOME="$work/data-$run" "$app" --screenshot "$work/shot.png" 2>"$work/log" &
  pid=$!
  for _ in $(seq 300); do grep -q "screenshot of the window written" "$work/log" && break; sleep 0.05; done
  ms=$(sed -n 's/.*first page rendered \([0-9]*\) ms.*/\1/p' "$work/log")
  kb=$(tree_pss_kb "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  times+=("$ms")
  memories+=("$kb")
  echo "run $run: first page rendered after ${ms} ms; process tree PSS $((kb / 1024)) MB"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
echo "median over $runs runs: start-up to first rendered page $(median "${times[@]}") ms, process tree PSS $(($(median "${memories[@]}") / 1024)) MB"
