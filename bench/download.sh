#!/usr/bin/env bash
# Download benchmark: our chunked download (the real `download_file_chunked`
# through lumdra-cmd) and `download_file` against curl and aria2c -x16 -s16
# -k1M, in alternating rounds, with medians, CPU time, peak memory and paired
# ratios (bench/download_bench.cpp). A generated file of --size bytes
# (default 1 GiB) is served from tmpfs by a local nginx twice: as it is (the
# unlimited case, against curl) and under /limited/ with nginx limiting each
# connection to --limit-rate (nginx's form, default 20m: 20 MiB/s; the way
# drives throttle; against aria2c at equal connections and the limit). Both
# cases are written to tmpfs and to the disk, each its own case, paired by
# round in one run. --url URL [--sha256 HEX] takes an outside server's file
# instead (the unlimited case only). Installs curl, aria2 and nginx when
# missing, builds the benchmark, lumdra-cmd and the launcher
# (bench/peak_run.c), runs it. Other arguments go to the benchmark:
#   --workers N (default 16)  --runs N (default 5)  --dirs FOLDER,...
#   (default /dev/shm,/var/tmp)  --only curl,chunked,single,aria2c
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another;
# LUMDRA_JOBS bounds the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

size=$((1 << 30)) rate=20m outside="" args=()
while (($#)); do
  case "$1" in
    --limit-rate) rate="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --url) outside="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
case "$rate" in
  *[kK]) per_second=$((${rate%?} * 1024)) ;;
  *[mM]) per_second=$((${rate%?} * 1024 * 1024)) ;;
  *[gG]) per_second=$((${rate%?} * 1024 * 1024 * 1024)) ;;
  *) per_second=$rate ;;
esac

packages=(curl aria2)
[ -n "$outside" ] || packages+=(nginx)
bench_install "${packages[@]}"

bench_build download_bench lumdra-cmd
cc -O2 -o "$build/peak_run" bench/peak_run.c

if [ -n "$outside" ]; then
  exec "$build/download_bench" --cmd "$build/lumdra-cmd" --url "$outside" "${args[@]}"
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
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /limited/ { alias $work/www/; limit_rate $rate; }
  }
}
CONF
bench_nginx "$work/nginx/nginx.conf"
url="http://127.0.0.1:$port/bench.bin"
limited="http://127.0.0.1:$port/limited/bench.bin"
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$limited" && break; sleep 0.05; done
curl -sf -o /dev/null -r 0-0 "$limited" ||
  { echo "bench-download: nginx does not serve the file" >&2; cat "$work/nginx-err" >&2; exit 1; }
"$build/download_bench" --cmd "$build/lumdra-cmd" --url "$url" --limited-url "$limited" --limit "$per_second" \
  --size "$size" --sha256 "$sha" "${args[@]}"
