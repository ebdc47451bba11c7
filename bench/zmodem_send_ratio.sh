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
# checked for its size (and, in the first round, byte for byte). Prints the median
# throughput of each sender and door / sz for each line. Goal: at least 1.0 on both.
set -euo pipefail
rounds=${1:-5}
mib=${3:-50}
source "$(dirname "$0")/demo_copy.sh"
command -v sz >/dev/null && command -v rz >/dev/null || { echo "needs lrzsz (sz, rz)" >&2; exit 1; }

python3 - "$door" "$work" "$rounds" "$mib" <<'PY'
import filecmp, os, pty, socket, statistics, subprocess, sys, time, tty

door, work, rounds, mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
source = os.path.join(work, "SEND.BIN")
size = mib << 20
with open(source, "wb") as f:
    f.write(os.urandom(size))
inbox = os.path.join(work, "inbox")
os.mkdir(inbox)
received = os.path.join(inbox, "SEND.BIN")

def start_rz(fd):
    if os.path.exists(received):
        os.unlink(received)
    return subprocess.Popen(["rz", "-q", "-y"], stdin=fd, stdout=fd, stderr=subprocess.DEVNULL,
                            cwd=inbox)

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

def run(kind, who, check):
    sender_end, rz_end = line_pair(kind)
    rz = start_rz(rz_end)
    start = time.perf_counter()
    if who == "sz":
        proc = subprocess.Popen(["sz", "-q", source], stdin=sender_end, stdout=sender_end,
                                stderr=subprocess.DEVNULL, cwd=work)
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
                                pass_fds=fds)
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

times = {(k, w): [] for k in ("pty", "socketpair") for w in ("sz", "door")}
for r in range(rounds):
    for kind in ("pty", "socketpair"):
        for who in ("sz", "door"):
            times[(kind, who)].append(run(kind, who, r == 0))

print("%d MiB to rz, median of %d rounds" % (mib, rounds))
for kind in ("pty", "socketpair"):
    sz_t = statistics.median(times[(kind, "sz")])
    door_t = statistics.median(times[(kind, "door")])
    print("  %-10s  sz %7.1f MB/s   door %7.1f MB/s   door / sz %.2f" %
          (kind, size / sz_t / 1e6, size / door_t / 1e6, sz_t / door_t))
PY
