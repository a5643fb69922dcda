#!/usr/bin/env bash
# UI scale benchmark in Chromium: the file browser with a folder of many files
# (default 10,000) over the real core and the served fake Quark drive; prints
# rows and nodes in the document, JS heap, and the first and last page times
# with their ratio per run, with the load; and the start page at idle (what a
# heap snapshot of it holds, ui/bench/startPageHeap.bench.ts); the task list
# with 10,000 rows and the sync list with 1,000 tasks (rows and elements in
# the document, JS heap after a collection, ui/bench/listScale.bench.ts); a
# run of 5,000 and of 20,000 rows with its run record, then a reload, in
# WebKitGTK under Xvfb and in Chromium (time per row at the start and the end,
# longest main-thread stall, restore time; ui/bench/runRecord.bench.ts).
#   LUMDRA_BENCH_FILES (default 10000)  LUMDRA_BENCH_RUNS (default 2)
#   LUMDRA_BENCH_SYNC_TASKS (default 1000)  LUMDRA_BENCH_RECORD_ROWS (default 5000,20000)
# Needs the native build (scripts/build); build/ unless LUMDRA_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."
export LUMDRA_BUILD_DIR="${LUMDRA_BUILD_DIR:-$PWD/build}"
echo "load before: $(uptime)"
(cd ui && npx vitest run --config vitest.bench.config.ts --reporter=verbose --silent=false)
echo "load after: $(uptime)"
