# The measuring half of bench/startup.sh, which builds what it runs and passes
# its paths and options as the arguments read below.

import glob, json, os, shutil, sqlite3, statistics, subprocess, sys
from benchlib import alternating, home_env, load, paired

app, bare, watcher, work, display, runs, settle, timeout = sys.argv[1:9]
runs = int(runs)
# The application's loader stays 800 ms from its first paint, then fades for
# 450 ms (ui/src/app/startupLoader.ts); its stable frame is compared less that.
LOADER_FIXED_MS = 800 + 450

# The acceptance of the terms as the page stores it (ui/src/kit/agreement/useUserAgreement.ts).
ACCEPTED = ("user_agreement_accepted", json.dumps({"accepted": True, "version": "1.0.0", "timestamp": "2026-01-01T00:00:00.000Z"}))

def accept_terms(home):
    """Stores the acceptance in the page's local storage, the file the web
    view wrote on the first launch in `home` (only a row is added); False
    when there is none (the bare view keeps no storage)."""
    found = glob.glob(os.path.join(home, "data", "*", "webview", "data", "localstorage", "*.localstorage"))
    for path in found:
        with sqlite3.connect(path) as db:
            db.execute("INSERT INTO ItemTable (key, value) VALUES (?, ?)", (ACCEPTED[0], ACCEPTED[1].encode("utf-16-le")))
    return bool(found)

def measure(program, label, round_, start):
    """(mapped, first paint, stable) in ms from the launch: the first frame of
    any kind (the window mapped, maybe in a plain colour), the first one with
    the page's own content, and the stable one. `start` is "fresh" (a new
    data folder: the terms dialog) or "warm" (the same folder again, the terms
    accepted in it: the screen a user sees every day)."""
    home = os.path.join(work, f"{label.replace(' ', '-')}-{round_}")
    if start == "warm" and not accept_terms(home) and label == "application":
        print(f"round {round_ + 1}  {label:<12} {start}: no local storage to accept the terms in", flush=True)
        return None
    env = home_env(home, display)
    done = subprocess.run([watcher, settle, timeout, program], env=env, cwd=home,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if start == "warm":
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
        print(f"round {round_ + 1}  {label:<12} {start}: no stable frame within {timeout} ms  load {load()}", flush=True)
        return None
    print(f"round {round_ + 1}  {label:<12} {start:<5} mapped {frames[0]:6d} ms  first paint {painted[0]:6d} ms  "
          f"stable {stable:6d} ms  (frames at {', '.join(map(str, frames))}; processes {', '.join(processes)})  "
          f"load {load()}", flush=True)
    return frames[0], painted[0], stable

print(f"launch to the window's mapping, the page's first paint and the first stable frame under Xvfb "
      f"(settled {settle} ms), {runs} alternating round(s), each contender on a fresh data folder and then "
      f"again on it (warm: the terms accepted); load at the start {load()}")
contenders = [("application", app), ("bare view", bare)]
starts = ("fresh", "warm")
times = {(label, start): [] for label, _ in contenders for start in starts}
for r, (label, program) in alternating(contenders, runs):
    for start in starts:
        times[(label, start)].append(measure(program, label, r, start))

def report(name, app_ms, bare_ms, goal=""):
    ratios = [a / b for a, b in zip(app_ms, bare_ms)]
    print(f"{name}: median application {statistics.median(app_ms):.0f} ms, bare view "
          f"{statistics.median(bare_ms):.0f} ms; {paired(ratios)}{goal}")

for start in starts:
    pairs = [(a, b) for a, b in zip(times[("application", start)], times[("bare view", start)]) if a and b]
    print(f"\n{start} start:")
    if not pairs:
        print("  no round gave both contenders a stable frame")
        continue
    report("window mapped", [a[0] for a, _ in pairs], [b[0] for _, b in pairs])
    report("first paint (the page's own content)", [a[1] for a, _ in pairs], [b[1] for _, b in pairs], "  [goal <= 1.2x]")
    report(f"stable frame less the loader's fixed {LOADER_FIXED_MS} ms", [a[2] - LOADER_FIXED_MS for a, _ in pairs],
           [b[2] for _, b in pairs], "  [goal <= 1.2x]")
print(f"load at the end {load()}")
