# What the measuring halves of the benchmarks share: the load, a fresh home
# for a program under test, /proc readings and the order of the rounds.

import os, statistics

def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])

def home_env(home, display=None):
    """The environment of a program run in its own home folder (created); with
    a display, on that X server. Nothing else is set: the programs run with
    the drawing settings they choose themselves."""
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"))
    if display:
        env.update(DISPLAY=display, GDK_BACKEND="x11")
        for name in ("WEBKIT_DISABLE_COMPOSITING_MODE", "LIBGL_ALWAYS_SOFTWARE"):
            env.pop(name, None)
    return env

def rollup_mib(pid, *fields):
    """The named fields ("Pss:", "Anonymous:") of a process's smaps_rollup in
    MiB, in that order; zeros once it is gone."""
    values = dict.fromkeys(fields, 0)
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name = line.split(" ", 1)[0]
                if name in values:
                    values[name] = int(line.split()[1])
    except OSError:
        pass
    return tuple(values[field] / 1024 for field in fields)

def alternating(contenders, runs):
    """(round, contender) for every round, each round starting one contender
    further along, so that none always goes first."""
    for r in range(runs):
        for k in range(len(contenders)):
            yield r, contenders[(k + r) % len(contenders)]

def paired(ratios):
    """The paired ratios' median and each round's."""
    return f"paired ratio median {statistics.median(ratios):.2f}x (per round {', '.join(f'{x:.2f}' for x in ratios)})"
