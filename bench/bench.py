#!/usr/bin/env python3
"""Measures qursetup's speed and memory, in one run with paired rounds: within each round every
command runs once, in turn, and each figure is the median of the per-round ratios, so that a
slow moment of the machine touches both sides of a ratio alike.

- the install's master copy of a large module list, on the disk and on tmpfs, against
  dd bs=64k, dd bs=64k conv=fsync, cp and unix2dos on the same file, with dd's speed, so that
  a fast disk can be told from a slow one, and a profile of each: user time, system time and
  page faults, all threads counted;
- peak memory of an install at 16 and at 256 MiB;
- start-up to the first prompt and back (choice 4), against a static hello of its own;
- 10k, 20k and 40k menu passes in one run, for linear growth;
- a whole install and a whole uninstall of the demo node on the disk, with the syncs each
  makes (counted with strace);
- the DOS program's install copy in DOSBox against TXTCOPY.COM, a one-pass text copy in
  assembly (tests/peers/txtcopy.asm), each the seconds of its DOSBox start less those of an
  empty one, when DOSBox and nasm are there. No DOS kernel runs here, so there is no figure
  against COPY /B: DOSBox's COPY is its own native code, not a DOS program's.

Usage: bench/bench.py [--mib 256] [--rounds 5] [--disk DIR] [--tmpfs DIR] [--dos-mib 4]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
PROGRAM = os.path.join(BUILD, "qursetup")
HELPERS = os.path.join(BUILD, "bench")
GNU_TIME = "/usr/bin/time"


def build():
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "-j"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(HELPERS, exist_ok=True)
    for name, static in (("spawn_timer", False), ("hello", True)):
        argv = ["cc", "-O2", "-o", os.path.join(HELPERS, name),
                os.path.join(ROOT, "bench", name + ".c")]
        subprocess.run(argv + (["-static"] if static else []), check=True)


def need_tools():
    """GNU time for the peak memory, unix2dos as a peer; installed with apt-get as root."""
    missing = [pkg for pkg, path in (("time", GNU_TIME), ("dos2unix", "/usr/bin/unix2dos"),
                                     ("strace", "/usr/bin/strace"))
               if not os.path.exists(path)]
    if missing and os.geteuid() == 0 and shutil.which("apt-get"):
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for path in (GNU_TIME, "/usr/bin/unix2dos", "/usr/bin/strace"):
        if not os.path.exists(path):
            sys.exit("%s is needed: apt-get install time dos2unix strace" % path)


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


def spawn_runs(runs, stdin_path, cwd, argv):
    """Each of runs runs of argv, timed by the C helper: a dict of its wall, user and system
    seconds and its minor and major page faults."""
    out = subprocess.run([os.path.join(HELPERS, "spawn_timer"), str(runs), stdin_path, cwd] +
                         argv, check=True, stdout=subprocess.PIPE).stdout.decode()
    figures = []
    for line in out.splitlines():
        wall, user, system, minor, major = (int(f) for f in line.split())
        figures.append({"wall": wall / 1e9, "user": user / 1e9, "sys": system / 1e9,
                        "minflt": minor, "majflt": major})
    return figures


def spawn_times(runs, stdin_path, cwd, argv):
    """Wall seconds of each of runs runs of argv."""
    return [run["wall"] for run in spawn_runs(runs, stdin_path, cwd, argv)]


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def new_node(base):
    node = tempfile.mkdtemp(prefix="qursetup-bench-", dir=base)
    write_file(os.path.join(node, "QUR.CFG"), bytes(94))
    write_file(os.path.join(node, "INSTALL.IN"), b"2\n4\n")
    return node


def clear_install(node):
    for name in ("QURPARTY.DAT", "START.BAT", "OLDSTART.BAT", "peer.out"):
        path = os.path.join(node, name)
        if os.path.exists(path):
            os.remove(path)


def copy_round(node):
    """One round of the copy: qursetup's install, then each peer; returns each one's figures
    (spawn_runs) by name."""
    source = os.path.join(node, "3RDPARTY.DAT")
    out = os.path.join(node, "peer.out")
    commands = [
        ("qursetup", os.path.join(node, "INSTALL.IN"), [PROGRAM]),
        ("dd bs=64k", "/dev/null",
         ["/bin/dd", "if=" + source, "of=" + out, "bs=64k", "status=none"]),
        ("dd bs=64k conv=fsync", "/dev/null",
         ["/bin/dd", "if=" + source, "of=" + out, "bs=64k", "conv=fsync", "status=none"]),
        ("cp", "/dev/null", ["/bin/cp", source, out]),
        ("unix2dos", "/dev/null", ["/usr/bin/unix2dos", "-q", "-n", source, out]),
    ]
    times = {}
    for name, stdin_path, argv in commands:
        clear_install(node)
        times[name] = spawn_runs(1, stdin_path, node, argv)[0]
    return times


def copy_figures(base, mib, rounds):
    node = new_node(base)
    try:
        make_list(os.path.join(node, "3RDPARTY.DAT"), mib << 20)
        per_round = [copy_round(node) for _ in range(rounds)]
    finally:
        shutil.rmtree(node, ignore_errors=True)
    profile = {name: {what: statistics.median(r[name][what] for r in per_round)
                      for what in per_round[0][name]} for name in per_round[0]}
    ratios = {name: statistics.median(r["qursetup"]["wall"] / r[name]["wall"] for r in per_round)
              for name in per_round[0] if name != "qursetup"}
    return profile, ratios


def peak_kib(base, mib):
    node = new_node(base)
    try:
        make_list(os.path.join(node, "3RDPARTY.DAT"), mib << 20)
        report = os.path.join(node, "rss")
        with open(os.path.join(node, "INSTALL.IN"), "rb") as stdin:
            subprocess.run([GNU_TIME, "-f", "%M", "-o", report, PROGRAM], cwd=node, stdin=stdin,
                           stdout=subprocess.DEVNULL, check=True)
        return int(open(report).read().split()[-1])
    finally:
        shutil.rmtree(node, ignore_errors=True)


def startup_ratio(base, rounds, runs):
    node = new_node(base)
    try:
        quit_in = os.path.join(node, "QUIT.IN")
        write_file(quit_in, b"4\n")
        hello = os.path.join(HELPERS, "hello")
        pairs = []
        for _ in range(rounds):
            ours = statistics.median(spawn_times(runs, quit_in, node, [PROGRAM]))
            theirs = statistics.median(spawn_times(runs, quit_in, node, [hello]))
            pairs.append((ours, theirs))
        return (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
                statistics.median(p[0] / p[1] for p in pairs))
    finally:
        shutil.rmtree(node, ignore_errors=True)


def menu_growth(base, rounds):
    node = new_node(base)
    try:
        inputs = {}
        for n in (10000, 20000, 40000):
            inputs[n] = os.path.join(node, "PASSES%d.IN" % n)
            write_file(inputs[n], b"0\n" * n + b"4\n")
        per_round = []
        for _ in range(rounds):
            per_round.append({n: spawn_times(1, path, node, [PROGRAM])[0]
                              for n, path in inputs.items()})
        seconds = {n: statistics.median(r[n] for r in per_round) for n in inputs}
        growth = (statistics.median(r[20000] / r[10000] for r in per_round),
                  statistics.median(r[40000] / r[20000] for r in per_round))
        return seconds, growth
    finally:
        shutil.rmtree(node, ignore_errors=True)


SYNC_CALLS = "fsync,fdatasync,sync,syncfs,sync_file_range"


def sync_count(node, stdin_path):
    """The syncs that one run of the program makes, from strace's log of them."""
    log = os.path.join(node, "..", os.path.basename(node) + ".strace")
    with open(stdin_path, "rb") as stdin:
        subprocess.run(["/usr/bin/strace", "-f", "-qq", "-e", "trace=" + SYNC_CALLS, "-o", log,
                        PROGRAM], cwd=node, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
    with open(log) as f:
        count = sum(1 for line in f if "(" in line)
    os.remove(log)
    return count


def node_figures(base, rounds):
    """A whole install (2, 4) and a whole uninstall (3, 4) of the demo node: the median
    seconds of each and the syncs each makes."""
    node = tempfile.mkdtemp(prefix="qursetup-node-", dir=base)
    try:
        shutil.rmtree(node)
        shutil.copytree(os.path.join(ROOT, "examples", "demo-node"), node)
        inputs = {"install": b"2\n4\n", "uninstall": b"3\n4\n"}
        for name, data in inputs.items():
            write_file(os.path.join(node, name.upper() + ".IN"), data)
        times = {name: [] for name in inputs}
        for _ in range(rounds):
            for name in inputs:  # install, then uninstall: the node ends as it began
                path = os.path.join(node, name.upper() + ".IN")
                times[name].append(spawn_times(1, path, node, [PROGRAM])[0])
        syncs = {}
        for name in inputs:
            syncs[name] = sync_count(node, os.path.join(node, name.upper() + ".IN"))
        return {name: (statistics.median(times[name]), syncs[name]) for name in inputs}
    finally:
        shutil.rmtree(node, ignore_errors=True)


DOS_BUILD = os.path.join(ROOT, "build-dos")
DOSBOX_CONF = """[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=dynamic
cycles=%s
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
[ipx]
ipx=false
[dos]
keyboardlayout=none
[autoexec]
mount c "%s"
c:
call RUN.BAT
exit
"""


def dos_build(node):
    """The DOS program (the dos preset) and TXTCOPY.COM in node; False when DOSBox or nasm
    is missing."""
    if not shutil.which("dosbox") or not shutil.which("nasm"):
        return False
    subprocess.run(["cmake", "--preset", "dos"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "dos"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(DOS_BUILD, "QURSETUP.COM"), os.path.join(node, "QURSETUP.COM"))
    subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(node, "TXTCOPY.COM"),
                    os.path.join(ROOT, "tests", "peers", "txtcopy.asm")], check=True)
    return True


def dosbox_seconds(node, batch, cycles):
    """Wall seconds of one DOSBox start at the cycles setting that runs the batch lines on node
    as C: and exits."""
    for name in ("QURPARTY.DAT", "START.BAT", "OLDSTART.BAT", "PEER.OUT"):
        if os.path.exists(os.path.join(node, name)):
            os.remove(os.path.join(node, name))
    write_file(os.path.join(node, "RUN.BAT"), ("@echo off\r\n" + batch).encode())
    home = tempfile.mkdtemp(prefix="dosbox-home-")
    try:
        conf = os.path.join(home, "dosbox.conf")
        write_file(conf, (DOSBOX_CONF % (cycles, node)).encode())
        env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        start = time.monotonic()
        subprocess.run(["timeout", "-k", "2", "300", "dosbox", "-conf", conf], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        return time.monotonic() - start
    finally:
        shutil.rmtree(home, ignore_errors=True)


def dos_copy_figures(base, mib, rounds, cycles):
    """The DOS program's install copy of a mib MiB list in DOSBox at the cycles setting, and
    TXTCOPY.COM's of the same list: the median seconds of each and of an empty DOSBox start,
    and the median of the per-round ratios, each side less the empty start; None when DOSBox
    or nasm is missing. The two copies must agree."""
    node = new_node(base)
    try:
        if not dos_build(node):
            return None
        make_list(os.path.join(node, "3RDPARTY.DAT"), mib << 20)
        runs = {"empty": "", "install": "QURSETUP.COM < INSTALL.IN > NUL\r\n",
                "TXTCOPY": "TXTCOPY.COM 3RDPARTY.DAT PEER.OUT\r\n"}
        seconds = {name: [] for name in runs}
        ratios = []
        for _ in range(rounds):
            times = {name: dosbox_seconds(node, batch, cycles) for name, batch in runs.items()}
            for name in runs:
                seconds[name].append(times[name])
            ratios.append((times["install"] - times["empty"]) /
                          (times["TXTCOPY"] - times["empty"]))
        dosbox_seconds(node, runs["install"] + runs["TXTCOPY"], cycles)
        with open(os.path.join(node, "QURPARTY.DAT"), "rb") as ours, \
                open(os.path.join(node, "PEER.OUT"), "rb") as peer:
            if ours.read() != peer.read():
                sys.exit("the DOS program's copy and TXTCOPY.COM's differ")
        medians = {name: statistics.median(times) for name, times in seconds.items()}
        return medians, statistics.median(ratios)
    finally:
        shutil.rmtree(node, ignore_errors=True)


def verdict(met):
    return "met" if met else "NOT MET"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--startup-runs", type=int, default=200)
    parser.add_argument("--disk", default=os.path.join(BUILD, "bench"))
    parser.add_argument("--tmpfs", default="/dev/shm")
    parser.add_argument("--dos-mib", type=int, default=4)
    args = parser.parse_args()

    build()
    need_tools()
    targets = []

    for place, base in (("disk", args.disk), ("tmpfs", args.tmpfs)):
        profile, ratios = copy_figures(base, args.mib, args.rounds)
        print("Install copy of a %d MiB module list on %s (%s), median of %d rounds:" %
              (args.mib, place, base, args.rounds))
        print("  %-22s %9s %14s %9s %9s %8s" %
              ("", "seconds", "qursetup / it", "user", "system", "faults"))
        for name, run in profile.items():
            ratio = "" if name == "qursetup" else "%.2f" % ratios[name]
            print("  %-22s %9.3f %14s %9.3f %9.3f %8d" %
                  (name, run["wall"], ratio, run["user"], run["sys"],
                   run["minflt"] + run["majflt"]))
        for name in ("dd bs=64k", "dd bs=64k conv=fsync"):
            print("  %s moves %.0f MiB/s" % (name, args.mib / profile[name]["wall"]))
        if place == "disk":
            r = ratios["dd bs=64k conv=fsync"]
            targets.append(("durable copy on the disk at most 1.05 x dd bs=64k conv=fsync",
                            "%.2f x" % r, r <= 1.05))
        else:
            r = ratios["dd bs=64k"]
            targets.append(("copy on tmpfs at most 1.1 x dd bs=64k", "%.2f x" % r, r <= 1.1))
            faster = 1 / ratios["unix2dos"]
            targets.append(("copy on tmpfs at least 20 x faster than unix2dos",
                            "%.1f x" % faster, faster >= 20))

    for mib in (16, 256):
        kib = peak_kib(args.tmpfs, mib)
        print("Peak memory of an install at %d MiB: %.2f MiB" % (mib, kib / 1024))
        targets.append(("peak memory at %d MiB under 1.5 MiB" % mib,
                        "%.2f MiB" % (kib / 1024), kib < 1536))

    ours, hello, ratio = startup_ratio(args.tmpfs, args.rounds, args.startup_runs)
    print("Start-up to the first prompt and back: %.3f ms; static hello %.3f ms" %
          (ours * 1e3, hello * 1e3))
    targets.append(("start-up within 1.1 x a static hello", "%.2f x" % ratio, ratio <= 1.1))

    seconds, growth = menu_growth(args.tmpfs, args.rounds)
    print("Menu passes: " + ", ".join("%dk %.3f s" % (n // 1000, s) for n, s in seconds.items()))
    for label, g in (("20k / 10k", growth[0]), ("40k / 20k", growth[1])):
        targets.append(("menu passes linear: %s between 1.8 and 2.2" % label, "%.2f" % g,
                        1.8 <= g <= 2.2))

    os.makedirs(args.disk, exist_ok=True)
    for name, (secs, syncs) in node_figures(args.disk, args.rounds).items():
        print("Whole %s of the demo node on the disk: %.1f ms, %d syncs" %
              (name, secs * 1e3, syncs))

    # cycles=max, as the tests run DOSBox, where the host's disk calls weigh most; a fixed
    # 30,000 cycles a millisecond, about a fast 486, where the work on each byte shows.
    for cycles, label in (("max", "cycles=max"), ("fixed 30000", "fixed 30k cycles")):
        dos = dos_copy_figures(args.disk, args.dos_mib, args.rounds, cycles)
        if dos is None:
            print("DOS copy: DOSBox or nasm is missing, not measured")
            break
        medians, ratio = dos
        empty = medians["empty"]
        print("DOS install copy of a %d MiB module list in DOSBox (%s), median of %d rounds: "
              "%.2f s; TXTCOPY.COM %.2f s; each less an empty DOSBox start of %.2f s" %
              (args.dos_mib, label, args.rounds, medians["install"] - empty,
               medians["TXTCOPY"] - empty, empty))
        targets.append(("DOS copy in DOSBox (%s) within 1.3 x TXTCOPY.COM" % label,
                        "%.2f x" % ratio, ratio <= 1.3))
    print("  (no DOS kernel runs here, so there is no figure against COPY /B)")

    print()
    for what, figure, met in targets:
        print("target: %-60s %10s  %s" % (what, figure, verdict(met)))


if __name__ == "__main__":
    main()
