#!/usr/bin/env bash
# ZMODEM on a serial line: the door's sender and lrzsz's sz side by side in one run,
# on a paced null-modem line: two ptys joined by a relay of ours that carries each
# way at the line's byte rate (ten bits a byte) through a FIFO of 64 bytes, as a
# UART does. Both ptys are set to the line's speed, so that the door and rz know it.
#
#   bench/zmodem_serial_ratio.sh [SEEDS] [DOOR]
#
# The relay holds back what the sender writes before its "rz" CR (the door's own
# screen), then starts rz; a send is timed from there to rz's exit.
#
# With KEEP_PTY_SPEED=1 in the environment the ptys keep the speed they are made
# with (38400): the senders and rz then do not know the line's real rate.
#
# The paced line: 2400, 9600, 38400 and 115200 bps, a random file of about 50 s of
# the line each (16 KiB at 2400). Prints the efficiency (file bytes / the line's
# bytes in that time) of each sender, the door's against sz's, and the door's
# against the framing limit for that file (its bytes over its bytes plus the escapes
# it needs). Goal: door / sz at least 1.0, and within 1 % of the limit.
#
# Noise: the same line at 115200 bps with one byte flipped in every 4, 8 and 16 KiB
# on the way to rz (a random place in each stretch), for SEEDS seeds (default 10), a
# file of 128 KiB; each send has 180 s. Prints how many files arrived whole for each
# sender and the median time of those. Goal: as many as sz, in at most 1.2 times
# its median time.
set -euo pipefail
source "$(dirname "$0")/demo_copy.sh"
command -v sz >/dev/null && command -v rz >/dev/null || { echo "needs lrzsz (sz, rz)" >&2; exit 1; }

python3 - "$door" "$work" "${1:-10}" <<'PY'
import filecmp, os, pty, random, select, statistics, subprocess, sys, termios, threading
import time, tty

door, work, seeds = sys.argv[1], sys.argv[2], int(sys.argv[3])
source = os.path.join(work, "SERIAL.BIN")
inbox = os.path.join(work, "inbox")
os.mkdir(inbox)
received = os.path.join(inbox, "SERIAL.BIN")
FIFO = 64
SPEEDS = {2400: termios.B2400, 9600: termios.B9600, 38400: termios.B38400,
          115200: termios.B115200}

keep_speed = os.environ.get("KEEP_PTY_SPEED") == "1"

def set_speed(fd, bps):
    tty.setraw(fd)
    if keep_speed:
        return
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = SPEEDS[bps]
    termios.tcsetattr(fd, termios.TCSANOW, attrs)

class PacedLink:
    """Carries door_master <-> rz_master at `bps` each way, through a 64-byte FIFO;
    towards rz one byte is flipped in every `flip_every` (0: none)."""

    def __init__(self, a, b, bps, flip_every, seed):
        self.a, self.b, self.rate = a, b, bps / 10.0
        self.flip_every, self.pick = flip_every, random.Random(seed)
        self.at, self.flip = 0, self.pick.randrange(flip_every) if flip_every else -1
        self.stop, self.started = threading.Event(), threading.Event()
        self.start_time = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def damage(self, data):
        if not self.flip_every:
            return data
        data = bytearray(data)
        for i in range(len(data)):
            if self.at == self.flip:
                data[i] ^= 0x24
            self.at += 1
            if self.at == self.flip_every:
                self.at, self.flip = 0, self.pick.randrange(self.flip_every)
        return bytes(data)

    def run(self):
        fifo = {self.a: b"", self.b: b""}
        budget = {self.a: 0.0, self.b: 0.0}
        early = b""
        last = time.monotonic()
        while not self.stop.is_set():
            wanted = [fd for fd in (self.a, self.b) if len(fifo[fd]) < FIFO
                      and (self.started.is_set() or fd == self.a)]
            busy = any(fifo.values())
            ready, _, _ = select.select(wanted, [], [], 0.0005 if busy else 0.01)
            for fd in ready:
                try:
                    data = os.read(fd, FIFO - len(fifo[fd]) if self.started.is_set() else 4096)
                except OSError:
                    return
                if not data:
                    return
                if not self.started.is_set():
                    early += data
                    at = early.find(b"rz\r")
                    if at < 0:
                        early = early[-2:]
                        continue
                    data = early[at:]
                    self.start_time = time.monotonic()
                    self.started.set()
                fifo[fd] += data
            now = time.monotonic()
            step, last = now - last, now
            for fd, sink in ((self.a, self.b), (self.b, self.a)):
                if not fifo[fd]:
                    budget[fd] = 0.0
                    continue
                budget[fd] = min(budget[fd] + step * self.rate, FIFO)
                n = int(budget[fd])
                if n <= 0:
                    continue
                out, fifo[fd] = fifo[fd][:n], fifo[fd][n:]
                budget[fd] -= n
                if fd == self.a:
                    out = self.damage(out)
                try:
                    os.write(sink, out)
                except OSError:
                    return

def send(who, bps, flip_every=0, seed=0, limit=180):
    m1, s1 = pty.openpty()
    m2, s2 = pty.openpty()
    for fd in (m1, s1, m2, s2):
        set_speed(fd, bps)
    link = PacedLink(m1, m2, bps, flip_every, seed)
    if os.path.exists(received):
        os.unlink(received)
    if who == "sz":
        proc = subprocess.Popen(["sz", "-q", source], stdin=s1, stdout=s1,
                                stderr=subprocess.DEVNULL, cwd=work)
    else:
        env = dict(os.environ, PCEXPRESS=work + "/", TALLYON_COM2=os.ttyname(s1))
        for name in ("TALLYON_LINE_FD", "TALLYON_TEST_INACTIVITY"):
            env.pop(name, None)
        proc = subprocess.Popen([door, "-N2", "-T"], cwd=work, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(b"\x1bz" + source.encode() + b"\r")
        proc.stdin.close()
    took = None
    if link.started.wait(timeout=60):
        rz = subprocess.Popen(["rz", "-q", "-y"], stdin=s2, stdout=s2, stderr=subprocess.DEVNULL,
                              cwd=inbox)
        try:
            rz.wait(timeout=limit)
            took = time.monotonic() - link.start_time
        except subprocess.TimeoutExpired:
            rz.kill()
            rz.wait()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    link.stop.set()
    link.thread.join()
    for fd in (m1, s1, m2, s2):
        os.close(fd)
    whole = os.path.exists(received) and filecmp.cmp(source, received, shallow=False)
    return whole, took

def write_file(size, seed):
    data = random.Random(seed).randbytes(size)
    with open(source, "wb") as f:
        f.write(data)
    escaped = sum(data.count(bytes([b])) for b in (0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93, 0x98))
    escaped += data.count(b"@\r") + data.count(b"@\x8d") + data.count(b"\xc0\r") + data.count(b"\xc0\x8d")
    return size / (size + escaped)

print("paced null-modem line (64-byte FIFO), random data, sz and the door in turn%s"
      % (", ptys left at 38400 bps" if keep_speed else ", ptys set to the line's speed"))
for bps in (2400, 9600, 38400, 115200):
    size = (bps // 10 * 50) // 1024 * 1024
    limit = write_file(size, bps)
    eff = {}
    for who in ("sz", "door"):
        whole, took = send(who, bps, limit=size / (bps / 10.0) * 3 + 60)
        eff[who] = size / (took * bps / 10.0) if whole and took else 0.0
    ratio = eff["door"] / eff["sz"] if eff["sz"] else 0.0
    print("  %6d bps %4d KiB  sz %.3f  door %.3f  door / sz %.3f  framing limit %.3f  door / limit %.3f"
          % (bps, size >> 10, eff["sz"], eff["door"], ratio, limit, eff["door"] / limit))
    sys.stdout.flush()

write_file(128 << 10, 7)
print("noise at 115200 bps (one byte in N flipped on the way to rz), 128 KiB, %d seeds" % seeds)
for every in (4096, 8192, 16384):
    results = {"sz": [], "door": []}
    for seed in range(seeds):
        for who in ("sz", "door"):
            results[who].append(send(who, 115200, every, seed))
    line = "  one in %2d KiB:" % (every >> 10)
    for who in ("sz", "door"):
        good = [t for ok, t in results[who] if ok and t]
        median = "%.2f s" % statistics.median(good) if good else "-"
        line += "  %-4s %2d of %d whole, median %s" % (who, len(good), seeds, median)
    print(line)
    sys.stdout.flush()
PY
