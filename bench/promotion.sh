#!/usr/bin/env bash
# Promotion picture benchmark: a Win10 picture (1440 x 856) of a 1,000-entry
# listing, painted by the painter and by a Cairo/Pango drawing of the same
# layout, alternating contenders:
#   - repeated: --runs pictures one after another in one process (default
#     20), the median of the pictures after the first, --rounds times
#     (default 5);
#   - one picture per process: the first picture's time, --single times
#     (default 10).
# Prints each round, the paired ratios (painter / Cairo) and their median,
# the peak memory of the last round and the 1-minute load before and after.
# --only-lumdra [ARGS...] runs the painter alone with ARGS (--runs N,
# --entries N, --out PATH) as before. The build folder is build/ unless
# LUMDRA_BENCH_BUILD_DIR names another; the contender needs pangocairo
# (libpango1.0-dev, libcairo2-dev), installed here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=5
single=10
runs=20
only=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --single) single="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --only-lumdra) only=1; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

if [ "$only" = 0 ] && ! pkg-config --exists pangocairo 2>/dev/null; then
  echo "installing the Cairo/Pango contender's libraries"
  apt-get install -y libcairo2-dev libpango1.0-dev >/dev/null
  rm -f "$build/CMakeCache.txt"
fi
bench_configure
cmake --build "$build" --parallel 3 --target promotion_bench
bench="$build/promotion_bench"

if [ "$only" = 1 ]; then
  "$bench" --runs "$runs" "${args[@]}" | grep -v '^成功加载字体: '
  exit 0
fi

load() { cut -d' ' -f1 /proc/loadavg; }
median() { sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2}'; }
field() { sed -n "s/.*$1 \([0-9.]*\) ms.*/\1/p"; }

echo "load before: $(load)"
echo "repeated pictures in one process ($runs per process, median after the first):"
ratios=()
for ((i = 1; i <= rounds; i++)); do
  a_out="$("$bench" --contender lumdra --runs "$runs" "${args[@]}" 2>&1)"
  b_out="$("$bench" --contender cairo --runs "$runs" "${args[@]}" 2>&1)"
  a="$(printf '%s\n' "$a_out" | field median)"
  b="$(printf '%s\n' "$b_out" | field median)"
  r="$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
  ratios+=("$r")
  echo "  round $i: painter $a ms, cairo $b ms per picture, ratio $r (load $(load))"
done
echo "  median ratio: $(printf '%s\n' "${ratios[@]}" | median)"
echo "  painter $(printf '%s\n' "$a_out" | grep VmHWM)"
echo "  cairo   $(printf '%s\n' "$b_out" | grep VmHWM)"

echo "one picture per process:"
ratios=()
for ((i = 1; i <= single; i++)); do
  a="$("$bench" --contender lumdra --runs 1 "${args[@]}" 2>&1 | field first)"
  b="$("$bench" --contender cairo --runs 1 "${args[@]}" 2>&1 | field first)"
  ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')")
  echo "  round $i: painter $a ms, cairo $b ms"
done
echo "  median ratio: $(printf '%s\n' "${ratios[@]}" | median)"
echo "load after: $(load)"
