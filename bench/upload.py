# The measuring half of bench/upload.sh, which builds what it runs and passes
# its paths and options as the arguments read below.

import collections, json, os, resource, ssl, statistics, subprocess, sys, time, urllib.request
from benchlib import alternating, load

host, work, size, runs, part_sizes, hashes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), \
    [int(p) for p in sys.argv[5].split(",") if p], sys.argv[6] == "1"
depths = [int(d) for d in sys.argv[7].split(",") if d]
which = set(sys.argv[8].split(","))
fake = sys.argv[9]

path = os.path.join(work, "bench.bin")
with open(path, "wb") as f:
    block = os.urandom(1 << 20)
    for _ in range(size >> 20):
        f.write(block)
    f.write(block[: size & ((1 << 20) - 1)])
with open(path, "rb") as f:  # into the page cache, as a file just written or read is
    while f.read(8 << 20):
        pass

# The receivers are the object store fake as a sink (`lumdra-fake store-sink`):
# it keeps no bytes, checks the parts' ETags at completion and tells the new
# connections and bytes since the previous ask.
class Receiver:
    def __init__(self, *tls_files):
        tls = ["--tls", *tls_files] if tls_files else []
        self.process = subprocess.Popen([fake, "store-sink", *tls], stdout=subprocess.PIPE, text=True)
        started = json.loads(self.process.stdout.readline())
        self.address, self.port = started["address"], int(started["endpoint"].rsplit(":", 1)[1])
        # Straight to loopback, whatever proxy the environment names.
        handlers = [urllib.request.ProxyHandler({})]
        if tls_files:
            handlers.append(urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=ca)))
        self.opener = urllib.request.build_opener(*handlers)

    def stats(self):
        with self.opener.open(f"{self.address}/__fake/received") as answer:
            figures = json.load(answer)
        return figures["connections"], figures["bytes"]

    def stop(self):
        self.process.terminate(); self.process.wait()

ca = os.path.join(work, "ca.pem")
receiver = Receiver()
base = receiver.address
# The drive API the page signs each part with, apart from the object store.
api = Receiver()
api_base = api.address
if "xunlei" in which:
    tls_receiver = Receiver(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
    tls_port = tls_receiver.port
else:
    tls_receiver, tls_port = None, 0

env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "home"), HOME=os.path.join(work, "home"))
if "xunlei" in which:
    env["LUMDRA_CA_FILE"] = ca
cmd = subprocess.Popen([host, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
next_id = [0]

def call(name, args):
    next_id[0] += 1
    cmd.stdin.write((json.dumps({"id": next_id[0], "cmd": name, "args": args}) + "\n").encode()); cmd.stdin.flush()
    return next_id[0]

def reply():
    return json.loads(cmd.stdout.readline())

def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime

def self_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

call("calculate_file_md5", {"fileData": []}); reply()

def run_curl():
    before = children_cpu()
    start = time.perf_counter()
    done = subprocess.run(["curl", "-s", "-f", "-T", path, "-o", "/dev/null", f"{base}/bench.bin"])
    return done.returncode == 0, time.perf_counter() - start, children_cpu() - before

def run_curl_tls():
    before = children_cpu()
    start = time.perf_counter()
    done = subprocess.run(["curl", "-s", "-f", "--cacert", ca, "-T", path, "-o", "/dev/null",
                           f"https://bkt.localhost:{tls_port}/bench.bin"])
    return done.returncode == 0, time.perf_counter() - start, children_cpu() - before

xunlei_rounds = [0]

def run_xunlei():
    # Each round uploads to an object key of its own: the core refuses a target it has completed.
    xunlei_rounds[0] += 1
    before = self_cpu(cmd.pid)
    start = time.perf_counter()
    sent = call("xunlei_oss_multipart_upload", {"accessKeyId": "AK", "accessKeySecret": "secret", "securityToken": "sts",
                                                "bucket": "bkt", "endpoint": f"localhost:{tls_port}", "key": f"bench-{xunlei_rounds[0]}.bin",
                                                "filePath": path})
    events = 0
    while True:
        got = reply()
        if got.get("event") == "xunlei-upload-progress":
            events += 1
        elif got.get("id") == sent:
            break
    ok = got["ok"] and events == -(-size // (2 << 20))
    if not got["ok"]:
        print("  upload failed:", got["value"])
    return ok, time.perf_counter() - start, self_cpu(cmd.pid) - before

def run_parts(part_size, depth):
    headers = {"Authorization": "OSS key:signature", "x-oss-date": "Mon, 01 Jan 2024 00:00:00 GMT",
               "Content-Type": "application/octet-stream"}
    answers = {}

    def answer(call_id):
        while call_id not in answers:
            got = reply()
            answers[got["id"]] = got
        return answers.pop(call_id)

    def sign(number):
        body = json.dumps({"task_id": "T", "auth_info": "I", "auth_meta": f"PUT\n\n\npartNumber={number}"})
        return call("http_request", {"request": {"method": "POST", "url": f"{api_base}/1/clouddrive/file/upload/auth",
                                                 "headers": {"Content-Type": "application/json"}, "body": body},
                                     "preserveRawCookie": True})

    before = self_cpu(cmd.pid)
    start = time.perf_counter()
    hashing = call("quark_file_hashes", {"filePath": path}) if hashes else None
    parts = [(number, offset, min(part_size, size - offset))
             for number, offset in enumerate(range(0, size, part_size), start=1)]
    ok = True
    etags = []
    in_flight = collections.deque()

    def take_oldest():
        got = answer(in_flight.popleft())
        if not got["ok"]:
            print("  part failed:", got["value"])
            return False
        etags.append(got["value"])
        return True

    signing = sign(1)
    for number, offset, length in parts:
        if len(in_flight) >= depth and not take_oldest():
            ok = False; break
        signed = answer(signing)
        if not signed["ok"]:
            print("  signing failed:", signed["value"]); ok = False; break
        in_flight.append(call("quark_oss_put_part", {"url": f"{base}/bench.bin?partNumber={number}&uploadId=U",
                                                     "headers": headers, "filePath": path, "offset": offset,
                                                     "length": length}))
        if number < len(parts):
            signing = sign(number + 1)
    while ok and in_flight:
        ok = take_oldest()
    for left in in_flight:
        answer(left)
    if hashing is not None:
        answer(hashing)
    body = "<CompleteMultipartUpload>" + "".join(
        f"<Part><PartNumber>{n}</PartNumber><ETag>{e}</ETag></Part>" for n, e in enumerate(etags, start=1)) + "</CompleteMultipartUpload>"
    ok = answer(call("quark_oss_complete", {"url": f"{base}/bench.bin?uploadId=U", "headers": {"Content-Type": "application/xml"},
                                            "body": body}))["ok"] and ok
    return ok, time.perf_counter() - start, self_cpu(cmd.pid) - before

# Each contender: name, run, its receiver, and the curl it is paired with.
contenders = []
if "quark" in which:
    contenders += [("curl -T", run_curl, receiver, "curl -T")] + [
        (f"lumdra {p >> 20} MiB parts" + (f" x{d}" if d > 1 else "") + (" + hashes" if hashes else ""),
         (lambda p, d: lambda: run_parts(p, d))(p, d), receiver, "curl -T")
        for p in part_sizes for d in depths]
if "xunlei" in which:
    contenders += [("curl -T https", run_curl_tls, tls_receiver, "curl -T https"),
                   ("lumdra xunlei 2 MiB https", run_xunlei, tls_receiver, "curl -T https")]
print(f"{size} bytes from {path}, {runs} alternating round(s); load at the start {load()}")
samples = {name: [] for name, *_ in contenders}
for r, (name, run, store, _) in alternating(contenders, runs):
    store.stats()
    ok, wall, cpu = run()
    connections, received = store.stats()
    ok = ok and received >= size
    samples[name].append((ok, wall, cpu, connections))
    print(f"round {r + 1}  {name:<28} {'ok' if ok else 'FAILED'}  {wall:.3f} s  cpu {cpu:.2f} s  "
          f"{connections} new connection(s)  load {load()}", flush=True)

print(f"\nmedians over {runs} round(s); speed and CPU ratios paired by round against the curl -T of the same "
      f"scheme (goals: speed >= 0.95x; Xunlei CPU <= 1.5x)")
print(f"{'upload':<28} {'wall s':>8} {'MiB/s':>8} {'cpu s':>7} {'new c':>6} {'speed x':>8} {'cpu x':>7} {'fails':>6}")
for name, _, _, paired in contenders:
    curl = samples[paired]
    good = [s for s in samples[name] if s[0]]
    ratios = [c[1] / s[1] for s, c in zip(samples[name], curl) if s[0] and c[0]]
    cpu_ratios = [s[2] / c[2] for s, c in zip(samples[name], curl) if s[0] and c[0] and c[2] > 0]
    if not good:
        print(f"{name:<28} FAILED"); continue
    wall = statistics.median(s[1] for s in good)
    print(f"{name:<28} {wall:8.3f} {size / (1 << 20) / wall:8.0f} {statistics.median(s[2] for s in good):7.2f} "
          f"{statistics.median(s[3] for s in good):6.0f} {statistics.median(ratios):7.2f}x "
          f"{statistics.median(cpu_ratios) if cpu_ratios else 0:6.2f}x {len(samples[name]) - len(good):6d}")
print(f"load at the end {load()}")
cmd.stdin.close(); cmd.wait()
for store in (receiver, api, tls_receiver):
    if store:
        store.stop()
