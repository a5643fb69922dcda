# The measuring half of bench/startup.sh, which builds what it runs and passes
# its paths and options as the arguments read below.

import os, shutil, statistics, subprocess, sys
from benchlib import alternating, home_env, load, paired

app, bare, watcher, work, display, runs, settle, timeout = sys.argv[1:9]
runs = int(runs)
# The application's loader stays 800 ms from its first paint, then fades for
# 450 ms (ui/src/app/startupLoader.ts); its stable frame is compared less that.
LOADER_FIXED_MS = 800 + 450

def measure(program, label, round_):
    """(mapped, first paint, stable) in ms from the launch: the first frame of
    any kind (the window mapped, maybe in a plain colour), the first one with
    the page's own content, and the stable one."""
    home = os.path.join(work, f"{label.replace(' ', '-')}-{round_}")
    env = home_env(home, display)
    done = subprocess.run([watcher, settle, timeout, program], env=env, cwd=home,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    shutil.rmtree(home, ignore_errors=True)
    frames, painted, processes, stable = [], [], [], None
    for line in done.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "frame":
            at, _, plain = rest.partition(" ")
            frames.append(int(at))
            if not plain:
                painted.append(int(at))
        elif kind == "process":
            at, _, name = rest.partition(" ")
            processes.append(f"{name} {at}")
        elif kind == "stable":
            stable = int(rest)
    if stable is None or not painted:
        print(f"round {round_ + 1}  {label:<12} no stable frame within {timeout} ms  load {load()}", flush=True)
        return None
    print(f"round {round_ + 1}  {label:<12} mapped {frames[0]:6d} ms  first paint {painted[0]:6d} ms  "
          f"stable {stable:6d} ms  (frames at {', '.join(map(str, frames))}; processes {', '.join(processes)})  "
          f"load {load()}", flush=True)
    return frames[0], painted[0], stable

print(f"launch to the window's mapping, the page's first paint and the first stable frame under Xvfb "
      f"(settled {settle} ms), {runs} alternating round(s); load at the start {load()}")
contenders = [("application", app), ("bare view", bare)]
times = {label: [] for label, _ in contenders}
for r, (label, program) in alternating(contenders, runs):
    times[label].append(measure(program, label, r))
pairs = [(a, b) for a, b in zip(times["application"], times["bare view"]) if a and b]
if not pairs:
    sys.exit("bench-startup: no round gave both contenders a stable frame")

def report(name, app_ms, bare_ms, goal=""):
    ratios = [a / b for a, b in zip(app_ms, bare_ms)]
    print(f"{name}: median application {statistics.median(app_ms):.0f} ms, bare view "
          f"{statistics.median(bare_ms):.0f} ms; {paired(ratios)}{goal}")

print()
report("window mapped", [a[0] for a, _ in pairs], [b[0] for _, b in pairs])
report("first paint (the page's own content)", [a[1] for a, _ in pairs], [b[1] for _, b in pairs], "  [goal <= 1.2x]")
report(f"stable frame less the loader's fixed {LOADER_FIXED_MS} ms", [a[2] - LOADER_FIXED_MS for a, _ in pairs],
       [b[2] for _, b in pairs], "  [goal <= 1.2x]")
print(f"load at the end {load()}")
