# Sourced by the end-to-end runners (tests/e2e/*/run.sh), which set `set -euo pipefail` first:
# the repository root (made the current folder), checks that name what is missing and how to get
# it, the run's work folder with the cleanup of everything the run started, and servers that
# name their URL in a "listening on http://127.0.0.1:PORT" line.

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
cd "$repo_root"

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# A path given relative to the repository root, made absolute; an absolute one stays.
in_repo() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$repo_root/$1" ;;
  esac
}

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup installs it)"
  done
}

# require_executable PATH WHAT HOW-TO-GET-IT
require_executable() {
  [[ -x "$1" ]] || fail "no $2 at $1: $3"
}

# Processes the cleanup ends: a process-group leader (a test runner started under setsid, with
# the browsers it starts) as a whole group, any other as itself.
tracked_pids=()
track() {
  tracked_pids+=("$1")
}

stop_tracked() {
  local pid
  for pid in "${tracked_pids[@]}"; do
    if kill -0 -- "-$pid" 2>/dev/null; then kill -TERM -- "-$pid" 2>/dev/null || true; fi
    if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for pid in "${tracked_pids[@]}"; do
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 -- "-$pid" 2>/dev/null; then kill -KILL -- "-$pid" 2>/dev/null || true; fi
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  done
}

# start_work NAME: makes the run's work folder `work` and points TMPDIR into it, so that the
# cleanup takes the suite's temporary folders even when a test process was killed before its own
# cleanup ran. On any exit the cleanup runs `before_cleanup` (when the runner defines it), ends
# the tracked processes and removes the folder.
start_work() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/corvana-e2e-$1-XXXXXX")"
  trap run_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir "$work/tmp"
  export TMPDIR="$work/tmp"
}

run_cleanup() {
  if declare -F before_cleanup >/dev/null; then before_cleanup || true; fi
  stop_tracked
  rm -rf "$work"
}

# await_listening LOG PID NAME: waits up to 10 s until the log of process PID names its URL and
# sets `listening_url`; fails with the log when the process exits or stays silent.
await_listening() {
  local log=$1 pid=$2 name=$3
  listening_url=""
  for _ in $(seq 1 200); do
    listening_url="$(grep -o 'listening on http://127\.0\.0\.1:[0-9]*' "$log" 2>/dev/null | head -n 1 | cut -d' ' -f3 || true)"
    if [[ -n "$listening_url" ]]; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run.sh: $name exited:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "run.sh: $name did not start listening within 10 s:" >&2
  cat "$log" >&2
  exit 1
}

# start_arena_server SERVER [OPTION...]: the arena server on a free loopback port with its data in
# the work folder and its log in $work/arena.log; sets `arena_url` to its API base URL.
start_arena_server() {
  local server=$1 pid
  shift
  mkdir "$work/arena-data"
  # Every suite's rooms and reports come from 127.0.0.1: no per-address limits.
  "$server" --address 127.0.0.1 --port 0 --data-dir "$work/arena-data" \
    --chart-master "$repo_root/data/chart-master.json" --room-create-per-minute 0 --feedback-per-minute 0 \
    "$@" >"$work/arena.log" 2>&1 &
  pid=$!
  track "$pid"
  await_listening "$work/arena.log" "$pid" "the arena server"
  arena_url="$listening_url"
}
