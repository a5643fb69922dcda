#!/usr/bin/env bash
# Test-host benchmark: N keep-alive requests of the entry page through
# `lumdra-cmd --serve-http` against nginx serving the same bytes, in
# alternating rounds over one connection each (curl reuses it), with medians
# and the paired ratio. Installs curl and nginx when missing, builds the host.
#   --requests N (default 2000)  --runs N (default 5)  --path PATH (default /)
#   --largest-script (the path of the store's largest script)
#   --br (both clients send Accept-Encoding: br; the host answers with the
#   stored Brotli bytes and nginx with those same bytes, marked
#   Content-Encoding: br, so both send the same body; an HTML page, whose
#   nonces are fresh for each request, the host sends as it is, and nginx
#   then sends those bytes unmarked)
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another;
# LUMDRA_JOBS bounds the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

requests=2000 runs=5 path=/ largest=0 br=0
while (($#)); do
  case "$1" in
    --requests) requests="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --path) path="$2"; shift 2 ;;
    --largest-script) largest=1; shift ;;
    --br) br=1; shift ;;
    *) echo "bench-serve: unknown argument $1" >&2; exit 2 ;;
  esac
done

bench_install curl nginx

bench_build lumdra-cmd

bench_workdir

# The host prints {"url": ..., "token": ...} once it listens; its standard
# input stays open (a fifo held by this shell) for as long as it should run.
mkfifo "$work/host-in"
XDG_DATA_HOME="$work/home" HOME="$work/home" "$build/lumdra-cmd" --serve-http 127.0.0.1:0 \
  <"$work/host-in" >"$work/host-out" 2>"$work/host-err" &
bench_pids+=($!)
exec 3>"$work/host-in"
for _ in $(seq 100); do [ -s "$work/host-out" ] && break; sleep 0.05; done
host_url=$(sed -n '1s/.*"url": *"\([^"]*\)".*/\1/p' "$work/host-out")
[ -n "$host_url" ] || { echo "bench-serve: the host did not start" >&2; cat "$work/host-err" >&2; exit 1; }
host_url="${host_url%/}"
if ((largest)); then
  path="/assets/$(ls -S ui/dist/assets/ | grep '\.js$' | head -1)"
fi

# nginx serves the very bytes the host answers, with the same content type.
mkdir -p "$work/www" "$work/nginx"
# nginx started by root serves as an unprivileged worker: the page must be readable.
chmod 755 "$work" "$work/www"
accept=()
encoding_line=""
if ((br)); then
  accept=(-H 'Accept-Encoding: br')
  encoding_line="add_header Content-Encoding br;"
fi
curl -sf "${accept[@]}" -o "$work/www/entry" -D "$work/headers" "$host_url$path"
chmod 644 "$work/www/entry"
type=$(sed -n 's/^[Cc]ontent-[Tt]ype: *\([^;[:space:]]*\).*/\1/p' "$work/headers" | head -1)
page_as_is=0
if ((br)) && ! grep -qi '^content-encoding: *br' "$work/headers"; then
  # An HTML page carries nonces fresh for each request, so the host sends it
  # as it is to every client: nginx then sends those bytes unmarked too.
  if [ "$type" != text/html ]; then
    echo "bench-serve: the host did not answer $path with Brotli" >&2
    exit 1
  fi
  page_as_is=1
  encoding_line=""
fi
port=$(bench_free_port)
cat >"$work/nginx/nginx.conf" <<EOF
$(bench_nginx_head 1 64)
  keepalive_requests 100000;
  types { }
  default_type ${type:-text/html};
  server {
    listen 127.0.0.1:$port;
    location / { root $work/www; try_files /entry =404; $encoding_line }
  }
}
EOF
bench_nginx "$work/nginx/nginx.conf"
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port$path" && break; sleep 0.05; done
cmp -s "$work/www/entry" <(curl -sf "${accept[@]}" "http://127.0.0.1:$port$path") ||
  { echo "bench-serve: nginx does not serve the entry page's bytes" >&2; cat "$work/nginx-err" >&2; exit 1; }

# One curl, one connection, N requests; the seconds it took.
round() {
  local base="$1" config="$work/urls-$2"
  # A header option holds for every URL after it (given once per URL it
  # would pile up), so it stands once at the top.
  if [ ! -f "$config" ]; then
    { ((br)) && echo 'header = "Accept-Encoding: br"'
      for _ in $(seq "$requests"); do printf 'url = "%s%s"\noutput = "/dev/null"\n' "$base" "$path"; done; } >"$config"
  fi
  local start end
  start=$(date +%s.%N)
  curl -sf --config "$config" -w '%{num_connects}\n' >"$work/connects-$2"
  end=$(date +%s.%N)
  local connects
  connects=$(awk '{s += $1} END {print s}' "$work/connects-$2")
  ((connects == 1)) || echo "bench-serve: $2 opened $connects connections for $requests requests" >&2
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

bytes=$(stat -c %s "$work/www/entry")
echo "$requests keep-alive requests of $path ($bytes bytes) over one connection, $runs alternating rounds"
((br && page_as_is)) && echo "both are asked for Brotli; the host sends this page as it is, and so does nginx"
((br && !page_as_is)) && echo "both answer with the same Brotli bytes: host $(curl -s -o /dev/null -w '%{size_download}' -H 'Accept-Encoding: br' "$host_url$path"), nginx $(curl -s -o /dev/null -w '%{size_download}' -H 'Accept-Encoding: br' "http://127.0.0.1:$port$path") bytes a reply"
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
host_times=() nginx_times=() ratios=()
for r in $(seq "$runs"); do
  if ((r % 2)); then
    h=$(round "$host_url" host); n=$(round "http://127.0.0.1:$port" nginx)
  else
    n=$(round "http://127.0.0.1:$port" nginx); h=$(round "$host_url" host)
  fi
  host_times+=("$h") nginx_times+=("$n") ratios+=("$(echo "$h / $n" | bc -l)")
  printf 'round %d: host %.3f s, nginx %.3f s, load %s\n' "$r" "$h" "$n" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
hm=$(printf '%s\n' "${host_times[@]}" | median)
nm=$(printf '%s\n' "${nginx_times[@]}" | median)
rm_=$(printf '%s\n' "${ratios[@]}" | median)
printf 'median: host %.3f s (%.3f ms a request), nginx %.3f s (%.3f ms a request)\n' \
  "$hm" "$(echo "$hm * 1000 / $requests" | bc -l)" "$nm" "$(echo "$nm * 1000 / $requests" | bc -l)"
printf 'paired ratio host/nginx: median %.2fx  [goal <= 1.5x]\n' "$rm_"
