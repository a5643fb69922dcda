# The measuring half of bench/idle_memory.sh, which builds what it runs and passes
# its paths and options as the arguments read below.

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
