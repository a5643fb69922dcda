#!/usr/bin/env bash
# Idle-memory benchmark under Xvfb: the application (build/lumdra on its start
# page) against a bare WebKitGTK window showing a static page (a small C
# program built here with the same GTK and WebKit libraries), in alternating
# rounds, each on a fresh data folder. After --settle seconds (default 10) the
# PSS of the process and all its descendants (the WebKit web and network
# processes) is summed from /proc/PID/smaps_rollup; printed per round with
# each process's share, the paired ratio application/bare and its median,
# with the load. PSS splits each shared page among all processes mapping it,
# so the WebKit library pages weigh less while other WebKit processes run on
# the machine (and a page only one process maps counts as private); the
# anonymous memory (heaps, script heap, compiled code), which they cannot
# shift, is printed beside it with its own paired ratio.
#   --runs N (default 3)  --settle SECONDS (default 10)
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3 settle=10
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    *) echo "bench-idle-memory: unknown argument $1" >&2; exit 2 ;;
  esac
done

build="${LUMDRA_BENCH_BUILD_DIR:-build}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${LUMDRA_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$build" --parallel "${LUMDRA_JOBS:-$(nproc)}" --target lumdra

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The bare window (bench/bare_view.c).
# shellcheck disable=SC2046
cc -O2 -o "$work/bare" bench/bare_view.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

mkfifo "$work/display"
exec {displayfd}<>"$work/display"
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$displayfd" display || { echo "bench-idle-memory: Xvfb did not start" >&2; exit 1; }

python3 bench/idle_memory.py "$build/lumdra" "$work/bare" "$work" ":$display" "$runs" "$settle"
