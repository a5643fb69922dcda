# The measuring half of bench/startup.sh, which builds what it runs and passes
# its paths and options as the arguments read below.

import os, shutil, statistics, subprocess, sys
from benchlib import alternating, home_env, load, paired

app, bare, watcher, work, display, runs, settle, timeout = sys.argv[1:9]
runs = int(runs)

def measure(program, label, round_):
    home = os.path.join(work, f"{label.replace(' ', '-')}-{round_}")
    env = home_env(home, display)
    done = subprocess.run([watcher, settle, timeout, program], env=env, cwd=home,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    shutil.rmtree(home, ignore_errors=True)
    frames, processes, stable = [], [], None
    for line in done.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "frame":
            frames.append(int(rest))
        elif kind == "process":
            at, _, name = rest.partition(" ")
            processes.append(f"{name} {at}")
        elif kind == "stable":
            stable = int(rest)
    if stable is None or not frames:
        print(f"round {round_ + 1}  {label:<12} no stable frame within {timeout} ms  load {load()}", flush=True)
        return None
    print(f"round {round_ + 1}  {label:<12} first {frames[0]:6d} ms  stable {stable:6d} ms  (frames at "
          f"{', '.join(map(str, frames))}; processes {', '.join(processes)})  load {load()}", flush=True)
    return frames[0], stable

print(f"launch to the first frame and the first stable frame under Xvfb (settled {settle} ms), {runs} alternating round(s); "
      f"load at the start {load()}")
contenders = [("application", app), ("bare view", bare)]
times = {label: [] for label, _ in contenders}
for r, (label, program) in alternating(contenders, runs):
    times[label].append(measure(program, label, r))
pairs = [(a, b) for a, b in zip(times["application"], times["bare view"]) if a and b]
if not pairs:
    sys.exit("bench-startup: no round gave both contenders a stable frame")
for name, at in (("first frame", 0), ("stable frame", 1)):
    ratios = [a[at] / b[at] for a, b in pairs]
    print(f"\n{name}: median application {statistics.median(a[at] for a, _ in pairs):.0f} ms, bare view "
          f"{statistics.median(b[at] for _, b in pairs):.0f} ms; {paired(ratios)}" + ("  [goal <= 1.2x]" if at == 0 else ""))
print(f"load at the end {load()}")
