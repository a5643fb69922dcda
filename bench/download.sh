#!/usr/bin/env bash
# Download benchmark: our chunked and single-stream downloads against curl
# and aria2c (-x8 -s8 and -x16 -s16 -k1M), in alternating rounds, with
# medians, CPU time, peak memory and paired ratios against curl. The file is
# a generated 1 GiB served on loopback by a process of its own, or any
# outside server's (--url URL [--sha256 HEX]); --nginx serves a generated
# file of --size bytes (default 1 GiB) from tmpfs through a local nginx, the
# server the goals are measured against. --limit-rate RATE (nginx's form:
# 20m is 20 MiB/s) does the same with nginx limiting each connection to RATE
# (the way drives throttle), on a 512 MiB file unless --size says otherwise:
# then ours and aria2c -xN -sN -k1M run at 8 and 16 connections and the
# report gives ours against aria2c at equal connections and each against the
# limit. Installs curl and aria2 (and nginx for --nginx) when missing,
# builds the benchmark and its launcher (bench/peak_run.c), runs it. Other
# arguments go to the benchmark:
#   --size BYTES  --workers N[,N]  --runs N (default 5)  --dir FOLDER (outputs;
#   /var/tmp by default, /dev/shm for tmpfs)  --url URL  --sha256 HEX
#   --only curl,chunked,single,aria2c,aria2c-k1M
#   --write-buffer BYTES  --receive-buffer BYTES  --steal-min BYTES (0: no
#   worker takes over the rest of a running part)
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another;
# LUMDRA_JOBS bounds the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

use_nginx=0 size=$((1 << 30)) size_given=0 rate="" args=()
while (($#)); do
  case "$1" in
    --nginx) use_nginx=1; shift ;;
    --limit-rate) use_nginx=1; rate="$2"; shift 2 ;;
    --size) size="$2"; size_given=1; args+=("$1" "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
limit_line=""
if [ -n "$rate" ]; then
  case "$rate" in
    *[kK]) per_second=$((${rate%?} * 1024)) ;;
    *[mM]) per_second=$((${rate%?} * 1024 * 1024)) ;;
    *[gG]) per_second=$((${rate%?} * 1024 * 1024 * 1024)) ;;
    *) per_second=$rate ;;
  esac
  ((size_given)) || size=$((512 << 20))
  args+=(--limit "$per_second")
  limit_line="limit_rate $rate;"
fi

packages=(curl aria2)
((use_nginx)) && packages+=(nginx)
bench_install "${packages[@]}"

bench_build download_bench
cc -O2 -o "$build/peak_run" bench/peak_run.c

if ((!use_nginx)); then
  exec "$build/download_bench" "${args[@]}"
fi

# The file lives in memory so the server never waits on a disk.
bench_workdir -p /dev/shm lumdra-bench-nginx-XXXXXX
mkdir -p "$work/www" "$work/nginx"
# nginx started by root serves as an unprivileged worker: the file must be readable.
chmod 755 "$work" "$work/www"
head -c "$size" /dev/urandom >"$work/www/bench.bin"
chmod 644 "$work/www/bench.bin"
sha=$(sha256sum "$work/www/bench.bin" | cut -d' ' -f1)
port=$(bench_free_port)
cat >"$work/nginx/nginx.conf" <<CONF
$(bench_nginx_head 4 256)
  sendfile on;
  tcp_nopush on;
  server { listen 127.0.0.1:$port; root $work/www; $limit_line }
}
CONF
bench_nginx "$work/nginx/nginx.conf"
url="http://127.0.0.1:$port/bench.bin"
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$url" && break; sleep 0.05; done
curl -sf -o /dev/null -r 0-0 "$url" ||
  { echo "bench-download: nginx does not serve the file" >&2; cat "$work/nginx-err" >&2; exit 1; }
"$build/download_bench" --url "$url" --sha256 "$sha" "${args[@]}"
