#!/usr/bin/env bash
# ZMODEM send speed: one random file sent to lrzsz's rz, first by lrzsz's sz and then
# by the door (Alt-Z and the file's path piped in as the sysop's keys), over a pty and
# over a socketpair, interleaved over several rounds in one run.
#
#   bench/zmodem_send_ratio.sh [ROUNDS] [DOOR] [MIB]
#
# ROUNDS defaults to 5, MIB (the file's size) to 50. The door runs on a copy of the demo
# host: node 2 (COM2 named by TALLYON_COM2) for the pty, node 3 (the socket handed over
# as TALLYON_LINE_FD) for the socketpair. A send is timed from starting the sender to
# its exit; rz writes into the same directory each time, and each received file is
# checked for its size (and, in the first round, byte for byte).
#
# Each line is measured twice. Once with the processes where the scheduler puts them,
# as on a host. And once placed alike: in each round the sender and rz are held on
# the same two processors for sz and for the door (another pair each round). How far
# apart the scheduler happens to put the sender and rz changes a send's time by a
# quarter on a many-core machine, and it stays put for the whole send: the second
# figure compares the senders on the same footing. Prints the median throughput of
# each sender and door / sz for each line. Goal: at least 1.0 on both.
set -euo pipefail
rounds=${1:-5}
mib=${3:-50}
source "$(dirname "$0")/demo_copy.sh"
command -v sz >/dev/null && command -v rz >/dev/null || { echo "needs lrzsz (sz, rz)" >&2; exit 1; }

python3 - "$door" "$work" "$rounds" "$mib" <<'PY'
import filecmp, os, pty, random, socket, statistics, subprocess, sys, time, tty

door, work, rounds, mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
source = os.path.join(work, "SEND.BIN")
size = mib << 20
with open(source, "wb") as f:
    f.write(os.urandom(size))
inbox = os.path.join(work, "inbox")
os.mkdir(inbox)
received = os.path.join(inbox, "SEND.BIN")

def on_cpu(cpu):
    """What a child runs first: it is held on `cpu` (None: left to the scheduler)."""
    if cpu is None:
        return None
    return lambda: os.sched_setaffinity(0, {cpu})

def start_rz(fd, cpu):
    if os.path.exists(received):
        os.unlink(received)
    return subprocess.Popen(["rz", "-q", "-y"], stdin=fd, stdout=fd, stderr=subprocess.DEVNULL,
                            cwd=inbox, preexec_fn=on_cpu(cpu))

def finish_rz(rz, check):
    # sz may end before rz has read its last bytes; rz then waits for them in vain.
    deadline = time.monotonic() + 10
    while rz.poll() is None and time.monotonic() < deadline:
        if os.path.exists(received) and os.path.getsize(received) == size:
            time.sleep(0.05)
            break
        time.sleep(0.01)
    if rz.poll() is None:
        rz.kill()
    rz.wait()
    got = os.path.getsize(received) if os.path.exists(received) else -1
    if got != size:
        raise SystemExit("rz received %d of %d bytes" % (got, size))
    if check and not filecmp.cmp(source, received, shallow=False):
        raise SystemExit("the received file differs")

def line_pair(kind):
    """The sender's end and rz's end."""
    if kind == "pty":
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        return slave, master
    a, b = socket.socketpair()
    return a.detach(), b.detach()

def run(kind, who, check, place):
    sender_cpu, rz_cpu = place
    sender_end, rz_end = line_pair(kind)
    rz = start_rz(rz_end, rz_cpu)
    start = time.perf_counter()
    if who == "sz":
        proc = subprocess.Popen(["sz", "-q", source], stdin=sender_end, stdout=sender_end,
                                stderr=subprocess.DEVNULL, cwd=work,
                                preexec_fn=on_cpu(sender_cpu))
        proc.wait()
    else:
        env = dict(os.environ, PCEXPRESS=work + "/")
        for name in ("TALLYON_LINE_FD", "TALLYON_COM2", "TALLYON_TEST_INACTIVITY"):
            env.pop(name, None)
        if kind == "pty":
            env["TALLYON_COM2"] = os.ttyname(sender_end)
            args, fds = [door, "-N2", "-T"], ()
        else:
            env["TALLYON_LINE_FD"] = str(sender_end)
            args, fds = [door, "-N3", "-T"], (sender_end,)
        proc = subprocess.Popen(args, cwd=work, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                pass_fds=fds, preexec_fn=on_cpu(sender_cpu))
        proc.stdin.write(b"\x1bz" + source.encode() + b"\r")
        proc.stdin.close()
        proc.wait()
    took = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit("%s over the %s ended with %d" % (who, kind, proc.returncode))
    finish_rz(rz, check)
    os.close(sender_end)
    os.close(rz_end)
    return took

cpus = sorted(os.sched_getaffinity(0))
pick = random.Random(1)
placements = ["scheduler"] + (["alike"] if len(cpus) >= 2 else [])
lines = ("pty", "socketpair")
times = {(k, p, w): [] for k in lines for p in placements for w in ("sz", "door")}
for r in range(rounds):
    pair = tuple(pick.sample(cpus, 2)) if len(cpus) >= 2 else (None, None)
    for kind in lines:
        for placement in placements:
            place = pair if placement == "alike" else (None, None)
            for who in ("sz", "door"):
                times[(kind, placement, who)].append(run(kind, who, r == 0, place))

print("%d MiB to rz, median of %d rounds" % (mib, rounds))
for kind in lines:
    for placement in placements:
        sz_t = statistics.median(times[(kind, placement, "sz")])
        door_t = statistics.median(times[(kind, placement, "door")])
        label = "placed by the scheduler" if placement == "scheduler" else "placed alike"
        print("  %-10s  %-23s  sz %7.1f MB/s   door %7.1f MB/s   door / sz %.2f" %
              (kind, label, size / sz_t / 1e6, size / door_t / 1e6, sz_t / door_t))
PY
