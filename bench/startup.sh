#!/usr/bin/env bash
# Start-up benchmark under Xvfb: launch to the first frame and to the first
# stable frame of the
# application (build/lumdra, its real window, on a fresh data folder: the
# terms dialog) against a bare WebKitGTK window showing a static page
# (bench/bare_view.c), in alternating rounds on one Xvfb with nothing else on
# it. The frame is read off the screen, not reported by the page: the whole
# screen is grabbed every 50 ms from the launch (bench/stable_frame.c) and the
# stable frame is the last one seen once it has stayed unchanged and unlike
# the empty screen for --settle ms; its time is the first grab that showed
# it, so a blank window, a half-drawn page or a dialog still fading in never
# counts, and both contenders are late by the same grab step. Prints each
# round with the application's distinct frames and the first appearance of
# each child process (web and network process), and for both the first
# frame (the first grab unlike the empty screen: the window's first paint)
# and the stable frame the paired ratio application/bare and its median,
# with the load.
#   --runs N (default 5)  --settle MS (default 1500)  --timeout MS (default 30000)
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

runs=5 settle=1500 timeout=30000
bench_options bench-startup "runs settle timeout" "$@"

bench_build lumdra

bench_workdir
bench_bare_view
# shellcheck disable=SC2046
cc -O2 -o "$work/stable_frame" bench/stable_frame.c $(pkg-config --cflags --libs x11 xext)
bench_xvfb bench-startup

python3 bench/startup.py "$PWD/$build/lumdra" "$work/bare" "$work/stable_frame" "$work" "$display" "$runs" "$settle" "$timeout"
