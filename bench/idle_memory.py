# The measuring half of bench/idle_memory.sh, which builds what it runs and passes
# its paths and options as the arguments read below.

import os, shutil, signal, statistics, subprocess, sys, time
from benchlib import alternating, home_env, load, paired, rollup_mib

app, bare, work, display, runs, settle = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), float(sys.argv[6])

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

def name(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip()
    except OSError:
        return "?"

def measure(program, label, round_):
    home = os.path.join(work, f"{label}-{round_}")
    env = home_env(home, display)
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(settle)
    parts = [(name(pid), *rollup_mib(pid, "Pss:", "Anonymous:")) for pid in tree(p.pid)]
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
for r, (label, program) in alternating(contenders, runs):
    total, own = measure(program, label, r)
    totals[label].append(total)
    anonymous[label].append(own)
ratios = [a / b for a, b in zip(totals["application"], totals["bare view"]) if b > 0]
print(f"\nmedian application {statistics.median(totals['application']):.1f} MiB, bare view "
      f"{statistics.median(totals['bare view']):.1f} MiB; {paired(ratios)}  [goal <= 1.2x]")
own = [a / b for a, b in zip(anonymous["application"], anonymous["bare view"]) if b > 0]
print(f"anonymous: median application {statistics.median(anonymous['application']):.1f} MiB, bare view "
      f"{statistics.median(anonymous['bare view']):.1f} MiB; {paired(own)}")
print(f"load at the end {load()}")
