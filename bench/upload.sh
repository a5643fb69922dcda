#!/usr/bin/env bash
# Upload benchmark: the Quark multipart upload as the page drives it, through
# `lumdra-cmd --serve`, against `curl -T` of the same file, both to the
# object store fake as a sink (`lumdra-fake store-sink`: it keeps no bytes and
# checks the parts' digests). Per part the page
# signs (one http_request to the drive API, here a second sink) and sends
# (quark_oss_put_part); the next part's signing runs while a part is sent, and
# the next part starts when the ETag is back (--depths 2 or more keeps that
# many parts on the wire instead, replies taken back in part order, to
# measure what overlapping would give); quark_oss_complete closes the upload.
# The Xunlei contender is one xunlei_oss_multipart_upload call (initiate,
# 2 MiB parts one after another, complete, over HTTPS) against `curl -T` over
# HTTPS to the same receiver, its certificate from a throw-away CA made with
# openssl for the run; each of its rounds uploads to an object key of its own.
# Contenders alternate round after round; printed per contender: median wall
# time, speed and CPU time, the new connections the object store saw (kept
# ones are reused across rounds), and the speed ratio against curl paired by
# round; the load at the start and per round.
#   --size BYTES (default 1 GiB)  --runs N (default 5)
#   --part-sizes A,B (default 4194304,8388608: the fake drive's part size and
#   twice it)  --depths A,B (parts on the wire at once; default 1, the page's)
#   --dir FOLDER (the file; /var/tmp by default)  --hashes (run
#   quark_file_hashes beside the parts, as the page does)
#   --contenders quark,xunlei (default both: which uploads to measure)
# The build folder is build/ unless LUMDRA_BENCH_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

size=$((1 << 30)) runs=5 part_sizes=4194304,8388608 depths=1 dir=/var/tmp hashes=0 which=quark,xunlei
while (($#)); do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --part-sizes) part_sizes="$2"; shift 2 ;;
    --depths) depths="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --hashes) hashes=1; shift ;;
    --contenders) which="$2"; shift 2 ;;
    *) echo "bench-upload: unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v curl >/dev/null || { echo "bench-upload: curl is needed" >&2; exit 1; }
case ",$which," in *,xunlei,*) command -v openssl >/dev/null || { echo "bench-upload: openssl is needed" >&2; exit 1; } ;; esac

bench_build lumdra-cmd lumdra-fake

bench_workdir -p "$dir" lumdra-bench-upload-XXXXXX
case ",$which," in
  *,xunlei,*)
    # A throw-away CA and a certificate for the receiver's loopback names.
    (
      cd "$work"
      printf 'subjectAltName=DNS:bkt.localhost,DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > san.ext
      openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=lumdra-bench-ca
      openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=bkt.localhost
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 -extfile san.ext
    ) >/dev/null 2>&1 || { echo "bench-upload: openssl could not make the certificates" >&2; exit 1; }
    ;;
esac
python3 bench/upload.py "$build/lumdra-cmd" "$work" "$size" "$runs" "$part_sizes" "$hashes" "$depths" "$which" \
  "$build/lumdra-fake"
