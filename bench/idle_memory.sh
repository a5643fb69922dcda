#!/usr/bin/env bash
# Idle-memory benchmark under Xvfb: the application (build/lumdra on its start
# page) against a bare WebKitGTK window showing a static page (a small C
# program built here with the same GTK and WebKit libraries and the same
# web-view settings; each runs with the drawing settings it ships, nothing
# set for it in the environment), in alternating
# rounds, each on a fresh data folder. After --settle seconds (default 10) the
# PSS of the process and all its descendants (the WebKit web and network
# processes) is summed from /proc/PID/smaps_rollup; printed per round with
# each process's share, the paired ratio application/bare and its median,
# with the load. PSS splits each shared page among all processes mapping it,
# so the WebKit library pages weigh less while other WebKit processes run on
# the machine (and a page only one process maps counts as private); the
# anonymous memory (heaps, script heap, compiled code), which they cannot
# shift, is printed beside it with its own paired ratio. Then the bytes of
# script, fonts and style the same built page has loaded at idle (read from
# its resource timings in Chromium over `lumdra-cmd --serve-http`, fresh
# folder and terms accepted; ui/bench/idleAssets.bench.ts).
#   --runs N (default 3)  --settle SECONDS (default 10)
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

runs=3 settle=10
bench_options bench-idle-memory "runs settle" "$@"

bench_build lumdra lumdra-cmd

bench_workdir
bench_bare_view
bench_xvfb bench-idle-memory

python3 bench/idle_memory.py "$build/lumdra" "$work/bare" "$work" "$display" "$runs" "$settle"

echo
(cd ui && LUMDRA_BUILD_DIR="$(cd .. && cd "$build" && pwd)" LUMDRA_BENCH_IDLE_MS="${settle%.*}000" \
  npx vitest run --config vitest.bench.config.ts --silent=false bench/idleAssets.bench.ts 2>&1 | grep -ao 'idle [0-9].*' | sed 's/^/loaded at /')
