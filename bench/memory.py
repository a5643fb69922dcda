# The measuring half of bench/memory.sh, which builds what it runs and passes
# its paths and options as the arguments read below.

import json, os, random, signal, socket, statistics, subprocess, sys, threading, time
from benchlib import home_env, load, rollup_mib

(serve_host, window_host, work, calls, array_calls, runs, settle, hosts, display,
 table_path, endpoints_path) = sys.argv[1:]
calls, array_calls, runs, settle = int(calls), int(array_calls), int(runs), float(settle)
table = [row for row in json.load(open(table_path)) if not row.get("pending")]

# Commands without arguments take "{}" as a real call and go to their service.
# Every service points at a loopback port nobody listens on, so such a call is
# refused at once and nothing leaves the machine (the real addresses answered
# late or not at all, holding a slot of the window for up to 20 s).
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    closed_port = probe.getsockname()[1]
endpoints = {"roles": {role: f"http://127.0.0.1:{closed_port}" for role in json.load(open(endpoints_path))["roles"]}}
endpoints_file = os.path.join(work, "endpoints.json")
with open(endpoints_file, "w") as f:
    json.dump(endpoints, f)
small = os.path.join(work, "small.bin")
with open(small, "wb") as f:
    f.write(os.urandom(3 << 20))

def status_mib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0

def pss_mib(pid):
    return rollup_mib(pid, "Pss:")[0]

class Peak:
    """The largest RSS of `pid` seen every 50 ms while running."""
    def __init__(self, pid, start):
        self.pid, self.value, self.done = pid, start, False
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()
    def watch(self):
        while not self.done:
            self.value = max(self.value, status_mib(self.pid, "VmRSS")); time.sleep(0.05)
    def stop(self):
        self.done = True; self.thread.join()
        return self.value

# The --serve host: JSON lines on a pipe. Each byte-array line is encoded
# once; the host counts replies, not ids.
arrays = [('{"id":0,"cmd":"calculate_file_md5","args":{"fileData":%s}}\n' %
           json.dumps([random.randrange(256) for _ in range(1024)] * (n // 1024))).encode()
          for n in (1 << 20, 2 << 20, 4 << 20)]

def bad_input(row, i):
    # Wrong types, missing keys or nonsense: read and refused before any effect.
    keys = row["keys"]
    kind = i % 3
    if kind == 0 or not keys:
        return "{}"
    if kind == 1:
        return json.dumps({k: [i, {"x": None}] for k in keys})
    return json.dumps({k: 12345678901234567890 for k in keys})

def line(i, mixed):
    r = i % 8
    if r == 0 or not mixed:
        return arrays[(i // 8) % 3]
    if r == 1:
        text = json.dumps({"id": i, "cmd": "quark_file_hashes", "args": {"filePath": small}})
    elif r == 2:
        text = json.dumps({"id": i, "cmd": "file_slice_md5", "args": {"filePath": small, "offset": 4096, "length": 1 << 20}})
    elif r == 3:
        text = '{"id":%d,"cmd":"no_such","args":"%s"}' % (i, "x" * 4096)
    else:
        row = table[i % len(table)]
        text = '{"id":%d,"cmd":"%s","args":%s}' % (i, row["name"], bad_input(row, i))
    return (text + "\n").encode()

def serve_round(r, mixed, n):
    p = subprocess.Popen([serve_host, "--endpoints", endpoints_file, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=home_env(os.path.join(work, f"serve-{r}")))
    p.stdin.write(b'{"id":-1,"cmd":"calculate_file_md5","args":{"fileData":[]}}\n'); p.stdin.flush()
    p.stdout.readline()
    time.sleep(settle)
    idle = status_mib(p.pid, "VmRSS")
    replies = [0]
    def reader():
        for _ in p.stdout:
            replies[0] += 1
    t = threading.Thread(target=reader, daemon=True); t.start()
    peak = Peak(p.pid, idle)
    start = time.time()
    window = 64  # calls in flight at most
    sent = 0
    while sent < n:
        while sent - replies[0] >= window:
            time.sleep(0.0005)
        p.stdin.write(line(sent, mixed)); sent += 1
        if sent % 16 == 0:
            p.stdin.flush()
    p.stdin.flush()
    while replies[0] < n:
        time.sleep(0.01)
    took = time.time() - start
    time.sleep(settle)
    top = peak.stop()
    after = status_mib(p.pid, "VmRSS")
    p.stdin.close(); p.wait()
    return {"idle": idle, "peak": top, "after": after, "took": took}

def window_round(r, mixed, n):
    # open_devtools would open an inspector window, which is no call's cost.
    plan = {"calls": n, "mixed": mixed, "window": 64, "small": small, "endpoints": endpoints,
            "table": [{"name": row["name"], "keys": row["keys"]} for row in table if row["name"] != "open_devtools"]}
    plan_path = os.path.join(work, f"plan-{r}.json")
    with open(plan_path, "w") as f:
        json.dump(plan, f)
    env = home_env(os.path.join(work, f"window-{r}"), display)
    p = subprocess.Popen([window_host, plan_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    marks = {}
    arrived = threading.Condition()
    def reader():
        for raw in p.stdout:
            text = raw.decode(errors="replace").split()
            if len(text) >= 2 and text[0] == "bench:":
                with arrived:
                    marks[text[1]] = text[2:]; arrived.notify_all()
    threading.Thread(target=reader, daemon=True).start()
    def wait_for(mark, limit):
        with arrived:
            if not arrived.wait_for(lambda: mark in marks or p.poll() is not None, timeout=limit) or mark not in marks:
                raise SystemExit(f"bench-memory: the window gave no '{mark}' (exit {p.poll()})")
        return marks[mark]
    try:
        wait_for("ready", 120)
        time.sleep(settle)
        idle, idle_pss = status_mib(p.pid, "VmRSS"), pss_mib(p.pid)
        peak = Peak(p.pid, idle)
        p.stdin.write(b"go\n"); p.stdin.flush()
        replies, took = wait_for("done", 3600)
        time.sleep(settle)
        top = peak.stop()
        after, after_pss = status_mib(p.pid, "VmRSS"), pss_mib(p.pid)
        if int(replies) != n:
            raise SystemExit(f"bench-memory: the window answered {replies} of {n} calls")
    finally:
        os.killpg(p.pid, signal.SIGKILL); p.wait()
    return {"idle": idle, "peak": top, "after": after, "took": float(took), "idle_pss": idle_pss, "after_pss": after_pss}

rounds = {"serve": ("lumdra-cmd --serve", serve_round), "window": ("window core", window_round)}
chosen = ["serve", "window"] if hosts == "both" else [hosts]
print(f"{calls} calls a mixed round, {array_calls} a byte-array round, {runs} alternating rounds a host, "
      f"settle {settle:g} s; load at the start {load()}", flush=True)
for name in chosen:
    label, run = rounds[name]
    ratios, pss_ratios = [], []
    for r in range(runs):
        mixed = r % 2 == 0
        m = run(r, mixed, calls if mixed else array_calls)
        ratios.append(m["after"] / m["idle"])
        pss = ""
        if "idle_pss" in m:
            pss_ratios.append(m["after_pss"] / m["idle_pss"])
            pss = f"; PSS idle {m['idle_pss']:.1f} MiB, after {m['after_pss']:.1f} MiB ({pss_ratios[-1]:.2f}x)"
        print(f"{label} round {r + 1} ({'mixed, every command' if mixed else 'byte arrays 1-4 MiB'}, "
              f"{calls if mixed else array_calls} calls): idle {m['idle']:.1f} MiB, peak {m['peak']:.1f} MiB, "
              f"after {m['after']:.1f} MiB ({ratios[-1]:.2f}x idle){pss}, {m['took']:.1f} s, load {load()}", flush=True)
    summary = f"{label}: settled/idle median {statistics.median(ratios):.2f}x RSS"
    if pss_ratios:
        summary += f", {statistics.median(pss_ratios):.2f}x PSS"
    print(summary + "  [goal <= 3x]", flush=True)
