#!/usr/bin/env bash
# Start-up benchmark under Xvfb: the application (build/lumdra, its real
# window, on a fresh data folder: the terms dialog; then warm, on the same
# folder again with the terms accepted in the page's storage: the screen of
# every later start) against a bare WebKitGTK
# window showing a static page (bench/bare_view.c), each with its own
# drawing settings, in alternating rounds on one Xvfb with nothing else on
# it. The frames are read off the screen, not reported by the page: the whole
# screen is grabbed every 50 ms from the launch (bench/stable_frame.c). Three
# times per round, from the launch: the window's mapping (the first grab
# unlike the empty screen, maybe the window's plain background), the page's
# first paint (the first grab that is not one plain colour: the page's own
# content, the application's loader) and the stable frame (the last one seen
# once it has stayed unchanged and unlike the empty screen for --settle ms;
# its time is the first grab that showed it, so a blank window, a half-drawn
# page or a dialog still fading in never counts). Both contenders are late by
# the same grab step. Prints each round with the application's distinct
# frames and the first appearance of each child process (web and network
# process), and for each of the three the paired ratio application/bare and
# its median, the stable frame's less the loader's fixed 1,250 ms, for the
# fresh and the warm start, with the goals and the load.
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
