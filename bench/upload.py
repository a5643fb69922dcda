# The measuring half of bench/upload.sh, which builds what it runs and passes
# its paths and options as the arguments read below.

import collections, json, os, resource, socket, statistics, subprocess, sys, threading, time

host, work, size, runs, part_sizes, hashes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), \
    [int(p) for p in sys.argv[5].split(",") if p], sys.argv[6] == "1"
depths = [int(d) for d in sys.argv[7].split(",") if d]
which = set(sys.argv[8].split(","))

RECEIVER = r'''
# Reads each request's head and Content-Length bytes into one buffer, keeps
# nothing, answers 200 (an ETag for a PUT, an upload id for an initiate);
# counts connections and bytes. With a certificate and key it speaks TLS.
import socket, ssl, sys, threading
tls = None
if len(sys.argv) > 2:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); tls.load_cert_chain(sys.argv[1], sys.argv[2])
stats = {"connections": 0, "bytes": 0}
lock = threading.Lock()
def serve(conn):
    buf = bytearray(1 << 20); view = memoryview(buf); pending = b""
    try:
        while True:
            while b"\r\n\r\n" not in pending:
                got = conn.recv(65536)
                if not got: return
                pending += got
            head, pending = pending.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method = lines[0].split(" ")[0]
            fields = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
            length = int(fields.get("content-length", "0"))
            if fields.get("expect", "").lower() == "100-continue":
                conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            left = length - len(pending)
            pending = pending[length:] if left < 0 else b""
            while left > 0:
                n = conn.recv_into(view, min(left, len(buf)))
                if n == 0: return
                left -= n
            with lock:
                stats["bytes"] += length
            target = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else ""
            body = b"" if method == "PUT" else (
                b"<InitiateMultipartUploadResult><UploadId>U</UploadId></InitiateMultipartUploadResult>"
                if target.endswith("?uploads") else b"<CompleteMultipartUploadResult></CompleteMultipartUploadResult>")
            conn.sendall(b"HTTP/1.1 200 OK\r\nETag: \"0123456789ABCDEF0123456789ABCDEF\"\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
    finally:
        conn.close()
def accept(server):
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        if tls:
            try:
                conn = tls.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close(); continue
        with lock:
            stats["connections"] += 1
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
server = socket.socket(); server.bind(("127.0.0.1", 0)); server.listen(64)
print(server.getsockname()[1], flush=True)
threading.Thread(target=accept, args=(server,), daemon=True).start()
for line in sys.stdin:
    with lock:
        print(stats["connections"], stats["bytes"], flush=True)
        stats["connections"] = 0; stats["bytes"] = 0
'''

def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])

path = os.path.join(work, "bench.bin")
with open(path, "wb") as f:
    block = os.urandom(1 << 20)
    for _ in range(size >> 20):
        f.write(block)
    f.write(block[: size & ((1 << 20) - 1)])
with open(path, "rb") as f:  # into the page cache, as a file just written or read is
    while f.read(8 << 20):
        pass

def start_receiver(*tls_files):
    process = subprocess.Popen([sys.executable, "-c", RECEIVER, *tls_files], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return process, int(process.stdout.readline())

receiver, port = start_receiver()
base = f"http://127.0.0.1:{port}"
# The drive API the page signs each part with, apart from the object store.
api, api_port = start_receiver()
api_base = f"http://127.0.0.1:{api_port}"
ca = os.path.join(work, "ca.pem")
if "xunlei" in which:
    tls_receiver, tls_port = start_receiver(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
else:
    tls_receiver, tls_port = None, 0

def receiver_stats(process):
    process.stdin.write("\n"); process.stdin.flush()
    connections, received = process.stdout.readline().split()
    return int(connections), int(received)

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

def run_xunlei():
    before = self_cpu(cmd.pid)
    start = time.perf_counter()
    sent = call("xunlei_oss_multipart_upload", {"accessKeyId": "AK", "accessKeySecret": "secret", "securityToken": "sts",
                                                "bucket": "bkt", "endpoint": f"localhost:{tls_port}", "key": "bench.bin",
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
for r in range(runs):
    for k in range(len(contenders)):
        name, run, process, _ = contenders[(k + r) % len(contenders)]
        receiver_stats(process)
        ok, wall, cpu = run()
        connections, received = receiver_stats(process)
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
receiver.stdin.close(); receiver.wait()
if tls_receiver:
    tls_receiver.stdin.close(); tls_receiver.wait()
api.stdin.close(); api.wait()
