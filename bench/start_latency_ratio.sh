#!/usr/bin/env bash
# How soon the caller sees the door: from starting the door to the first byte of the
# screen on the caller's line, against starting `cat` on the same files with the same
# line as its output.
#
#   bench/start_latency_ratio.sh [RUNS] [DOOR]
#
# Uses the demo host's remote caller (node 2) on a pty. Each of RUNS rounds (25 by
# default) starts the door, times the first byte on the line, then presses Enter so
# that the door ends; and, in the same round, times `cat` of the files the door reads
# (both node files, TALLYON.INI, BBS.DAT, PROTOCOL.CFG, CONFER.CFG) the same way. The
# door and cat take turns, so that both see the same machine. Prints the medians and
# their ratio, the ratio last. Goal: the door within 3 times cat.
set -euo pipefail
runs=${1:-25}
source "$(dirname "$0")/demo_copy.sh"

python3 - "$door" "$work" "$runs" <<'PY'
import os, pty, select, statistics, subprocess, sys, time, tty

door, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = ["PCEDOOR.DA2", "EXPRESS.CF2", "TALLYON.INI", "BBS.DAT", "PROTOCOL.CFG", "CONFER.CFG"]

def read_until(master, needle, timeout):
    seen, deadline = b"", time.monotonic() + timeout
    while needle not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        try:
            seen += os.read(master, 65536)
        except OSError:
            break
    return seen

def drain_until_exit(proc, master):
    while proc.poll() is None:
        read_until(master, b"\0never", 0.05)
    read_until(master, b"\0never", 0.0)

def first_byte(start, master):
    ready, _, _ = select.select([master], [], [], 10.0)
    if not ready:
        raise SystemExit("no byte on the line within 10 s")
    return time.perf_counter() - start

def time_door():
    master, slave = pty.openpty()
    tty.setraw(slave)
    env = dict(os.environ, PCEXPRESS=work + "/", TALLYON_COM2=os.ttyname(slave))
    env.pop("TALLYON_LINE_FD", None)
    env.pop("TALLYON_TEST_INACTIVITY", None)
    start = time.perf_counter()
    proc = subprocess.Popen([door, "-N2", "-T"], cwd=work, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = first_byte(start, master)
    read_until(master, b"Enter to continue", 10.0)
    os.write(master, b"\r")
    proc.stdin.close()
    drain_until_exit(proc, master)
    os.close(master)
    os.close(slave)
    return took

def time_cat():
    master, slave = pty.openpty()
    tty.setraw(slave)
    start = time.perf_counter()
    proc = subprocess.Popen(["cat"] + files, cwd=work, stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.DEVNULL)
    took = first_byte(start, master)
    drain_until_exit(proc, master)
    os.close(master)
    os.close(slave)
    return took

time_door(); time_cat()  # warm the caches
door_times, cat_times = [], []
for _ in range(runs):  # interleaved: one door run, then one cat run
    door_times.append(time_door())
    cat_times.append(time_cat())
d, c = statistics.median(door_times), statistics.median(cat_times)
print("start to first byte on the line, median of %d runs" % runs)
print("  door: %8.3f ms" % (d * 1000))
print("  cat : %8.3f ms" % (c * 1000))
print("  goal: within 3 times: %s" % ("met" if d / c <= 3.0 else "NOT met"))
print("  door / cat: %.2f times" % (d / c))
PY
