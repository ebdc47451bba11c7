#!/usr/bin/env bash
# ZMODEM send speed: one random file sent to lrzsz's rz, first by lrzsz's sz and then
# by the door (Alt-Z and the file's path piped in as the sysop's keys), over a pty and
# over a socketpair, interleaved over several rounds in one run.
#
#   bench/zmodem_send_ratio.sh [ROUNDS] [DOOR] [MIB] [SEEDS]
#
# ROUNDS defaults to 5, MIB (the file's size) to 50. The door runs on a copy of the demo
# host: node 2 (COM2 named by TALLYON_COM2) for the pty, node 3 (the socket handed over
# as TALLYON_LINE_FD) for the socketpair. A send is timed from starting the sender to
# its exit; rz writes into the same directory each time, and each received file is
# checked for its size (and, in the first round, byte for byte).
#
# The socketpair stands for the door's telnet line: the sender's end is one, and rz
# sits behind a relay of ours that is the caller's telnet client (a doubled FFh
# becomes one again); sz's bytes go through the same relay as they are.
#
# Each line is measured twice. Once with the processes where the scheduler puts them,
# as on a host. And once placed alike: in each round the sender and rz are held on
# the same two processors for sz and for the door (another pair each round). How far
# apart the scheduler happens to put the sender and rz changes a send's time by a
# quarter on a many-core machine, and it stays put for the whole send: the second
# figure compares the senders on the same footing. Prints the median throughput of
# each sender and door / sz for each line. Goal: at least 1.0 on both.
#
# Long links: both senders on a TCP connection to a relay of ours that holds every
# chunk for 10 ms (and, separately, 50 ms and 150 ms) each way before passing it on,
# rz on a second TCP connection from the relay. The relay is the caller's telnet
# client for both (it takes doubled FFh back to one; sz sends none). Goal: door / sz
# at least 0.95. (Paced serial lines, noise on them, a cancel on a slow long link and
# a silent receiver: bench/zmodem_line_ratio.sh.)
#
# The noisy line: two ptys with a relay between that flips one byte in every 16 KiB
# on the way to rz, for SEEDS seeds (default 10), a file of 4 MiB; each send has 120 s.
# Prints how many files arrived whole for each sender and the median time of those.
set -euo pipefail
rounds=${1:-5}
mib=${3:-50}
source "$(dirname "$0")/demo_copy.sh"
command -v sz >/dev/null && command -v rz >/dev/null || { echo "needs lrzsz (sz, rz)" >&2; exit 1; }

PYTHONPATH="$root/bench" python3 - "$door" "$work" "$rounds" "$mib" "${4:-10}" <<'PY'
import filecmp, os, pty, random, select, statistics, subprocess, sys, threading, time, tty
from line_relay import SlowLink, door_launch

door, work, rounds, mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
seeds = int(sys.argv[5])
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

def line_pair(kind, who):
    """The sender's end and rz's end (and what keeps the link up)."""
    if kind == "pty":
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        return slave, master, None
    if kind.startswith("tcp"):
        relay = SlowLink(None, int(kind.split("+")[1].rstrip("ms")) / 1000.0, who == "door")
        return relay.sender_end.detach(), relay.receiver_end.detach(), relay
    relay = SlowLink(None, 0, who == "door", tcp=False)
    return relay.sender_end.detach(), relay.receiver_end.detach(), relay

def run(kind, who, check, place):
    sender_cpu, rz_cpu = place
    sender_end, rz_end, link = line_pair(kind, who)
    rz = start_rz(rz_end, rz_cpu)
    start = time.perf_counter()
    if who == "sz":
        proc = subprocess.Popen(["sz", "-q", source], stdin=sender_end, stdout=sender_end,
                                stderr=subprocess.DEVNULL, cwd=work,
                                preexec_fn=on_cpu(sender_cpu))
        proc.wait()
    else:
        args, env, fds = door_launch(door, work, os.ttyname(sender_end) if kind == "pty"
                                     else sender_end)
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
lines = ("pty", "socketpair", "tcp+10ms", "tcp+50ms", "tcp+150ms")
def placements_of(kind):
    # On a long link the round trip sets the pace, not where the processes run.
    return placements if not kind.startswith("tcp") else ["scheduler"]
times = {(k, p, w): [] for k in lines for p in placements_of(k) for w in ("sz", "door")}
for r in range(rounds):
    pair = tuple(pick.sample(cpus, 2)) if len(cpus) >= 2 else (None, None)
    for kind in lines:
        for placement in placements_of(kind):
            place = pair if placement == "alike" else (None, None)
            for who in ("sz", "door"):
                times[(kind, placement, who)].append(run(kind, who, r == 0, place))

print("%d MiB to rz, median of %d rounds" % (mib, rounds))
for kind in lines:
    for placement in placements_of(kind):
        sz_t = statistics.median(times[(kind, placement, "sz")])
        door_t = statistics.median(times[(kind, placement, "door")])
        label = "placed by the scheduler" if placement == "scheduler" else "placed alike"
        print("  %-10s  %-23s  sz %7.1f MB/s   door %7.1f MB/s   door / sz %.2f" %
              (kind, label, size / sz_t / 1e6, size / door_t / 1e6, sz_t / door_t))
sys.stdout.flush()

# --- the noisy line ------------------------------------------------------------------
noisy_size = 4 << 20
with open(source, "wb") as f:
    f.write(random.Random(7).randbytes(noisy_size))

def noisy_relay(a, b, seed, stop, started):
    """Carries a <-> b; flips one byte in every 16 KiB going a -> b. Until the sender's
    start ("rz" CR) comes, nothing is carried: rz is started then, as a terminal
    would start it, so that its first answer cannot reach the door's pause as a key."""
    pick = random.Random(seed)
    block, at, flip = 16384, 0, pick.randrange(16384)
    early = b""
    while not stop.is_set():
        ready, _, _ = select.select([a, b] if started.is_set() else [a], [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if not data:
                return
            if not started.is_set():
                early += data
                at_start = early.find(b"rz\r")
                if at_start < 0:
                    early = early[-2:]
                    continue
                data = early[at_start:]
                started.set()
            if fd == a:
                data = bytearray(data)
                for i in range(len(data)):
                    if at == flip:
                        data[i] ^= 0x24
                    at += 1
                    if at == block:
                        at, flip = 0, pick.randrange(block)
            try:
                os.write(b if fd == a else a, bytes(data))
            except OSError:
                return

def noisy_run(who, seed):
    m1, s1 = pty.openpty()
    m2, s2 = pty.openpty()
    for fd in (m1, s1, m2, s2):
        tty.setraw(fd)
    stop, started = threading.Event(), threading.Event()
    relay = threading.Thread(target=noisy_relay, args=(m1, m2, seed, stop, started), daemon=True)
    relay.start()
    if os.path.exists(received):
        os.unlink(received)
    start = time.perf_counter()
    if who == "sz":
        proc = subprocess.Popen(["sz", "-q", source], stdin=s1, stdout=s1,
                                stderr=subprocess.DEVNULL, cwd=work)
    else:
        args, env, _ = door_launch(door, work, os.ttyname(s1))
        proc = subprocess.Popen(args, cwd=work, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(b"\x1bz" + source.encode() + b"\r")
        proc.stdin.close()
    rz = None
    if started.wait(timeout=30):
        rz = subprocess.Popen(["rz", "-q", "-y"], stdin=s2, stdout=s2, stderr=subprocess.DEVNULL,
                              cwd=inbox)
    try:
        proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    took = time.perf_counter() - start
    try:
        if rz:
            rz.wait(timeout=15)
    except subprocess.TimeoutExpired:
        rz.kill()
        rz.wait()
    stop.set()
    relay.join()
    for fd in (m1, s1, m2, s2):
        os.close(fd)
    whole = os.path.exists(received) and filecmp.cmp(source, received, shallow=False)
    return whole, took

print("noisy pty (one byte in 16 KiB flipped on the way to rz), 4 MiB, %d seeds" % seeds)
results = {"sz": [], "door": []}
for seed in range(seeds):
    for who in ("sz", "door"):
        results[who].append(noisy_run(who, seed))
for who in ("sz", "door"):
    good = [t for ok, t in results[who] if ok]
    median = "%.2f s" % statistics.median(good) if good else "-"
    print("  %-4s  %2d of %d arrived whole, median time %s" % (who, len(good), seeds, median))
PY
