#!/usr/bin/env python3
"""Measures the master copy that install makes: wall time and peak memory of qursetup copying
a large module list, beside dd, cp and unix2dos on the same file.

Usage: bench/copy_bench.py [--mib 256] [--runs 3] [--dir /tmp]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "build", "qursetup")


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build")], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", os.path.join(ROOT, "build"), "-j"], check=True,
                   stdout=subprocess.DEVNULL)


GNU_TIME = "/usr/bin/time"


def need_tools():
    """GNU time for the peak memory, unix2dos as a peer; installed with apt-get as root."""
    missing = [pkg for pkg, path in (("time", GNU_TIME), ("dos2unix", "/usr/bin/unix2dos"))
               if not os.path.exists(path)]
    if missing and os.geteuid() == 0 and shutil.which("apt-get"):
        subprocess.run(["apt-get", "install", "-y", "-qq"] + missing, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(GNU_TIME):
        sys.exit("GNU time is needed: apt-get install time")


def need_unix2dos():
    if shutil.which("unix2dos"):
        return True
    if os.geteuid() == 0 and shutil.which("apt-get"):
        subprocess.run(["apt-get", "install", "-y", "-qq", "dos2unix"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return shutil.which("unix2dos") is not None


def make_list(path, size):
    """A module list of about size bytes: lines of 0 to 200 characters, LF line ends."""
    rng = random.Random(7)
    lines = []
    for i in range(4096):
        length = rng.choice([0, 5, 20, 40, 60, 79, 80, 120, 200, rng.randrange(200)])
        lines.append(("IGMS\\M%05d.EXE " % i + "x" * length)[:max(length, 1)] + "\n")
    block = "".join(lines).encode()
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)


def timed(argv, cwd, stdin_bytes=None):
    """Runs argv; returns (seconds, peak resident KiB).

    The peak comes from GNU time, whose own small process is what the program replaces: a
    child forked from Python would carry Python's memory into the count."""
    report = tempfile.NamedTemporaryFile(prefix="qursetup-bench-rss-")
    start = time.perf_counter()
    proc = subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name] + argv, cwd=cwd,
                          input=stdin_bytes or b"", stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, start_new_session=True)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed" % argv[0])
    return seconds, int(open(report.name).read().split()[-1])


def best(runs, prepare, argv, cwd, stdin_bytes=None):
    results = []
    for _ in range(runs):
        prepare()
        results.append(timed(argv, cwd, stdin_bytes))
    return min(r[0] for r in results), max(r[1] for r in results)


def qursetup_run(node, runs):
    def prepare():
        for name in ("QURPARTY.DAT", "START.BAT", "OLDSTART.BAT"):
            if os.path.exists(os.path.join(node, name)):
                os.remove(os.path.join(node, name))
    return best(runs, prepare, [PROGRAM], node, b"2\n4\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    args = parser.parse_args()

    build()
    need_tools()
    have_unix2dos = need_unix2dos()
    node = tempfile.mkdtemp(prefix="qursetup-bench-", dir=args.dir)
    try:
        with open(os.path.join(node, "QUR.CFG"), "wb") as f:
            f.write(bytes(94))
        source = os.path.join(node, "3RDPARTY.DAT")
        out = os.path.join(node, "peer.out")
        nothing = lambda: None

        rows = []
        for mib in (args.mib, args.mib // 16):
            make_list(source, mib << 20)
            size = os.path.getsize(source)
            secs, rss = qursetup_run(node, args.runs)
            rows.append(("qursetup install, %d MiB" % (size >> 20), secs, rss))
            if mib != args.mib:
                continue
            peers = [
                ("dd bs=64k", ["dd", "if=" + source, "of=" + out, "bs=64k", "status=none"]),
                ("dd bs=64k conv=fsync",
                 ["dd", "if=" + source, "of=" + out, "bs=64k", "conv=fsync", "status=none"]),
                ("cp", ["cp", source, out]),
            ]
            if have_unix2dos:
                peers.append(("unix2dos", ["unix2dos", "-q", "-n", source, out]))
            for name, argv in peers:
                secs_p, rss_p = best(args.runs, nothing, argv, node)
                rows.append((name, secs_p, rss_p))

        base = rows[0][1]
        print("%-32s %10s %12s %14s" % ("", "seconds", "peak MiB", "qursetup/peer"))
        for name, secs, rss in rows:
            ratio = "" if name.startswith("qursetup") else "%.2f" % (base / secs)
            print("%-32s %10.3f %12.1f %14s" % (name, secs, rss / 1024, ratio))
        times = {name: secs for name, secs, _ in rows}
        peak = max(rss for name, _, rss in rows if name.startswith("qursetup")) / 1024
        print()
        print("target: at most 1.5 x dd bs=64k: %.2f x" % (base / times["dd bs=64k"]))
        if "unix2dos" in times:
            print("target: at least 10 x faster than unix2dos: %.1f x" % (times["unix2dos"] / base))
        print("target: peak memory under 4 MiB: %.1f MiB" % peak)
    finally:
        shutil.rmtree(node, ignore_errors=True)


if __name__ == "__main__":
    main()
