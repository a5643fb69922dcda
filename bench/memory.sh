#!/usr/bin/env bash
# Command-host memory benchmark: the `lumdra-cmd --serve` host and the
# window's core process (the real start-up under Xvfb, build/window_memory_bench:
# the same dispatcher, its calls sent from the page to the window's own call
# endpoint), each before and after a burst of calls: every command of
# the command table with bad input (wrong types, missing keys, a string of
# nonsense), mixed with calculate_file_md5 byte arrays of 1-4 MiB and file
# digests of a small file. Rounds alternate a mixed burst with a byte-array
# burst, each on a fresh process; prints the idle, peak and settled RSS (and
# the window's PSS), settled/idle per round and its median, with the load.
#   --calls N (default 2000: calls of a mixed round)
#   --array-calls N (default 200: calls of a byte-array round)
#   --full (80,000 calls in every round: 320,000 over the default 4 rounds)
#   --runs N (default 4)  --settle SECONDS (default 3)
#   --host serve|window|both (default both)
# The window leaves out open_devtools, which opens an inspector window.
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

calls=2000 array_calls=200 runs=4 settle=3 host=both
while (($#)); do
  case "$1" in
    --calls) calls="$2"; shift 2 ;;
    --array-calls) array_calls="$2"; shift 2 ;;
    --full) calls=80000 array_calls=80000; shift ;;
    --runs) runs="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    *) echo "bench-memory: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$host" in
  serve|window|both) ;;
  *) echo "bench-memory: --host is serve, window or both" >&2; exit 2 ;;
esac

bench_build lumdra-cmd window_memory_bench

bench_workdir
display=""
[ "$host" = serve ] || bench_xvfb bench-memory

python3 bench/memory.py "$build/lumdra-cmd" "$build/window_memory_bench" "$work" "$calls" "$array_calls" "$runs" "$settle" \
  "$host" "$display" tests/common/command_table.json assets/endpoints.json
