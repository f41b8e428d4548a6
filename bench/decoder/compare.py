"""qldecode beside uudeview, uudecode, base64 -d -i and python3-yenc.

Makes about 100 MB of encoded input per format (random data, encoded by
sharutils uuencode, uuenview -x / -y and mpack, line ends turned into CR LF
as in news), decodes it with each tool RUNS times, checks every output byte
for byte against the original and prints the best time as MB/s of encoded
input, with qldecode's ratio to each peer.

usage: compare.py QLDECODE WORKDIR RUNS
"""

import filecmp
import os
import shutil
import subprocess
import sys
import time

QLDECODE, WORK, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3])
TARGET = 100_000_000

# python3-yenc's decoder on the data lines of a single-part yEnc article.
PY_YENC = r"""
import sys, _yenc
d = open(sys.argv[1], 'rb').read()
s = d.index(b'\n', d.index(b'=ybegin ')) + 1
e = d.index(b'\r\n=yend', s)
out, crc, esc = _yenc.decode_string(d[s:e], 0xffffffff, 0)
open(sys.argv[2], 'wb').write(out)
"""


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, cwd=WORK, **kw)


def crlf(src, dst):
    with open(os.path.join(WORK, src), "rb") as f:
        data = f.read()
    with open(os.path.join(WORK, dst), "wb") as f:
        f.write(data.replace(b"\n", b"\r\n"))
    os.remove(os.path.join(WORK, src))


def make_inputs():
    # Raw sizes that encode to about 100 MB.
    sizes = {"uu": TARGET * 45 // 63, "y": TARGET * 128 // 133, "b64": TARGET * 54 // 74}
    for name, size in sizes.items():
        with open(os.path.join(WORK, name + ".raw"), "wb") as f:
            f.write(os.urandom(size))
    sh("uuencode uu.raw uu.raw > uu.lf")
    crlf("uu.lf", "uu.txt")
    sh("uuenview -x uu.raw > xx.lf 2>/dev/null")
    crlf("xx.lf", "xx.txt")
    sh("uuenview -y y.raw > y.lf 2>/dev/null")
    crlf("y.lf", "y.txt")
    sh("mpack -s bench -o b64.lf b64.raw")
    crlf("b64.lf", "b64.txt")
    # The Base64 body alone, for base64 -d -i.
    with open(os.path.join(WORK, "b64.txt"), "rb") as f:
        article = f.read()
    start = article.index(b"\r\n\r\n", article.index(b"Content-Transfer-Encoding")) + 4
    end = article.index(b"\r\n--", start)
    with open(os.path.join(WORK, "b64.body"), "wb") as f:
        f.write(article[start:end])


def timed(cmd, out_dir, produced, original):
    best = None
    for _ in range(RUNS):
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        for f in ("decodes",):
            if os.path.exists(os.path.join(WORK, f)):
                os.remove(os.path.join(WORK, f))
        t0 = time.perf_counter()
        subprocess.run(cmd, shell=True, check=True, cwd=WORK, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
        path = os.path.join(out_dir, produced)
        if not os.path.exists(path) or not filecmp.cmp(path, os.path.join(WORK, original),
                                                       shallow=False):
            sys.exit(f"wrong output from: {cmd}")
    return best


def main():
    print(f"making inputs in {WORK} ...", flush=True)
    make_inputs()
    with open(os.path.join(WORK, "yenc.py"), "w") as f:
        f.write(PY_YENC)
    formats = [
        ("yEnc", "y.txt", "y.raw", [
            ("uudeview", "uudeview -i -o -q -p {out} y.txt", "y.raw"),
            ("python3-yenc", "/usr/bin/python3 yenc.py y.txt {out}/y.raw", "y.raw"),
        ]),
        ("uuencode", "uu.txt", "uu.raw", [
            ("uudeview", "uudeview -i -o -q -p {out} uu.txt", "uu.raw"),
            ("uudecode", "uudecode -o {out}/uu.raw uu.txt", "uu.raw"),
        ]),
        ("xxencode", "xx.txt", "uu.raw", [
            ("uudeview", "uudeview -i -o -q -p {out} xx.txt", "uu.raw"),
        ]),
        ("Base64 MIME", "b64.txt", "b64.raw", [
            ("uudeview", "uudeview -i -o -q -p {out} b64.txt", "b64.raw"),
            ("base64 -d -i", "base64 -d -i b64.body > {out}/b64.raw", "b64.raw"),
        ]),
    ]
    out = os.path.join(WORK, "out")
    print(f"\nbest of {RUNS} runs, MB/s of encoded input (1 MB = 10^6 bytes)\n")
    print(f"{'format':<12} {'input MB':>9} {'tool':<14} {'MB/s':>8} {'qldecode ratio':>15}")
    for fmt, text, original, peers in formats:
        size = os.path.getsize(os.path.join(WORK, text)) / 1e6
        ours = timed(f"{QLDECODE} -o {out} {text}", out, original, original)
        print(f"{fmt:<12} {size:>9.1f} {'qldecode':<14} {size / ours:>8.0f}")
        for tool, cmd, produced in peers:
            t = timed(cmd.format(out=out), out, produced, original)
            print(f"{'':<12} {'':>9} {tool:<14} {size / t:>8.0f} {t / ours:>14.1f}x")


main()
