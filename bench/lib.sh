# What the benchmark drivers share; sourced from the project root.
# Sets `build`: the build folder, build/ unless LUMDRA_BENCH_BUILD_DIR names another.

build="${LUMDRA_BENCH_BUILD_DIR:-build}"

# Configures the build folder when it has not been yet.
bench_configure() {
  local generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${LUMDRA_BUILD_TYPE:-RelWithDebInfo}"
  fi
}

# Builds the targets named; LUMDRA_JOBS bounds the parallel jobs (default: every core).
bench_build() {
  bench_configure
  cmake --build "$build" --parallel "${LUMDRA_JOBS:-$(nproc)}" --target "$@"
}

# Installs the Debian packages named that are missing.
bench_install() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Makes `work`, a folder removed at exit (mktemp's arguments), after the
# processes in `bench_pids` are ended.
bench_pids=()
bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
bench_workdir() {
  work=$(mktemp -d "$@")
  trap bench_cleanup EXIT
}

# A free loopback port.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts Xvfb (ended at exit) and sets `display` to its name, ":N"; $1 names
# the benchmark in the error.
bench_xvfb() {
  mkfifo "$work/display"
  exec {displayfd}<>"$work/display"
  Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  bench_pids+=($!)
  read -r -t 30 -u "$displayfd" display || { echo "$1: Xvfb did not start" >&2; exit 1; }
  display=":$display"
}

# Builds the bare WebKitGTK window (bench/bare_view.c) as $work/bare.
bench_bare_view() {
  # shellcheck disable=SC2046
  cc -O2 -o "$work/bare" bench/bare_view.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
}

# Starts nginx on the configuration file $1 (ended at exit); its errors go to $work/nginx-err.
bench_nginx() {
  nginx -e stderr -p "$work/nginx" -c "$1" 2>"$work/nginx-err" &
  bench_pids+=($!)
}

# The head of an nginx configuration under $work/nginx, up to the inside of
# its http block: $1 worker processes of $2 connections each.
bench_nginx_head() {
  local kind
  printf 'worker_processes %s;\ndaemon off;\npid %s;\nerror_log stderr warn;\n' "$1" "$work/nginx/pid"
  printf 'events { worker_connections %s; }\nhttp {\n  access_log off;\n' "$2"
  for kind in client_body proxy fastcgi uwsgi scgi; do
    echo "  ${kind}_temp_path $work/nginx/${kind/client_body/body};"
  done
}

# Reads "--NAME VALUE" options into the variables of the names in $2 (dashes
# as underscores); $1 names the benchmark in the error.
bench_options() {
  local bench=$1 names=" $2 " name
  shift 2
  while (($#)); do
    name=${1#--}
    name=${name//-/_}
    [[ $1 == --* && $names == *" $name "* && $# -ge 2 ]] || { echo "$bench: unknown argument $1" >&2; exit 2; }
    printf -v "$name" '%s' "$2"
    shift 2
  done
}
