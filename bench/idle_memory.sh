#!/usr/bin/env bash
# Idle-memory benchmark under Xvfb: the application (build/lumdra on its start
# page) against a bare WebKitGTK window showing a static page (a small C
# program built here with the same GTK and WebKit libraries), in alternating
# rounds, each on a fresh data folder. After --settle seconds (default 10) the
# PSS of the process and all its descendants (the WebKit web and network
# processes) is summed from /proc/PID/smaps_rollup; printed per round with
# each process's share, the paired ratio application/bare and its median,
# with the load. PSS splits each shared page among all processes mapping it,
# so the WebKit library pages weigh less while other WebKit processes run on
# the machine (and a page only one process maps counts as private); the
# anonymous memory (heaps, script heap, compiled code), which they cannot
# shift, is printed beside it with its own paired ratio.
#   --runs N (default 3)  --settle SECONDS (default 10)
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3 settle=10
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    *) echo "bench-idle-memory: unknown argument $1" >&2; exit 2 ;;
  esac
done

build="${LUMDRA_BENCH_BUILD_DIR:-build}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${LUMDRA_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$build" --parallel "${LUMDRA_JOBS:-$(nproc)}" --target lumdra

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The bare window (bench/bare_view.c).
# shellcheck disable=SC2046
cc -O2 -o "$work/bare" bench/bare_view.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

mkfifo "$work/display"
exec {displayfd}<>"$work/display"
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$displayfd" display || { echo "bench-idle-memory: Xvfb did not start" >&2; exit 1; }

python3 - "$build/lumdra" "$work/bare" "$work" ":$display" "$runs" "$settle" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, time

app, bare, work, display, runs, settle = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), float(sys.argv[6])

def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])

def tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out

def memory_mib(pid):
    """(PSS, anonymous) of a process in MiB; zeros once it is gone."""
    pss = anonymous = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Anonymous:"):
                    anonymous = int(line.split()[1])
    except OSError:
        pass
    return pss / 1024, anonymous / 1024

def name(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip()
    except OSError:
        return "?"

def measure(program, label, round_):
    home = os.path.join(work, f"{label}-{round_}")
    os.makedirs(home)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               GDK_BACKEND="x11", WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1")
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(settle)
    parts = [(name(pid), *memory_mib(pid)) for pid in tree(p.pid)]
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL); p.wait()
    shutil.rmtree(home, ignore_errors=True)
    total = sum(v for _, v, _ in parts)
    anonymous = sum(v for _, _, v in parts)
    shares = ", ".join(f"{n} {v:.0f}/{u:.0f}" for n, v, u in sorted(parts, key=lambda x: -x[1]) if v >= 0.5)
    print(f"round {round_ + 1}  {label:<12} {total:7.1f} MiB, anonymous {anonymous:6.1f} MiB  "
          f"(PSS/anonymous: {shares})  load {load()}", flush=True)
    return total, anonymous

print(f"PSS after {settle:g} s under Xvfb, {runs} alternating round(s); load at the start {load()}")
contenders = [("application", app), ("bare view", bare)]
totals = {label: [] for label, _ in contenders}
anonymous = {label: [] for label, _ in contenders}
for r in range(runs):
    for k in range(len(contenders)):
        label, program = contenders[(k + r) % len(contenders)]
        total, own = measure(program, label, r)
        totals[label].append(total)
        anonymous[label].append(own)
ratios = [a / b for a, b in zip(totals["application"], totals["bare view"]) if b > 0]
print(f"\nmedian application {statistics.median(totals['application']):.1f} MiB, bare view "
      f"{statistics.median(totals['bare view']):.1f} MiB; paired ratio median {statistics.median(ratios):.2f}x "
      f"(per round {', '.join(f'{x:.2f}' for x in ratios)})  [goal <= 1.2x]")
own = [a / b for a, b in zip(anonymous["application"], anonymous["bare view"]) if b > 0]
print(f"anonymous: median application {statistics.median(anonymous['application']):.1f} MiB, bare view "
      f"{statistics.median(anonymous['bare view']):.1f} MiB; paired ratio median {statistics.median(own):.2f}x "
      f"(per round {', '.join(f'{x:.2f}' for x in own)})")
print(f"load at the end {load()}")
PY
