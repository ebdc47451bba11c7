#!/usr/bin/env python3
"""Lines for the ZMODEM benchmarks: a paced null-modem cable between two ptys, and a
slow long TCP link. Imported by bench/zmodem_line_ratio.sh; run on its own with
--check it shows that the rate is held and that the noise lands where it is seeded:

    python3 bench/line_relay.py --check

The null-modem cable (SerialCable): the sender's pty and the receiver's pty, their
masters joined by a relay that is a UART at each end. Each way, bytes leave at the
byte rate (bps / 10 per second, 8N1) through a 64-byte transmit FIFO; the relay reads
the sender's master only as far as the FIFO has room, so a full FIFO holds the bytes
back in the pty and then in the sender (back-pressure), as a serial port's driver
queue and its writer's own queue fill on a real line. A pty holds about 20 KiB between
its slave and its master; unlike a UART driver's queue, TIOCOUTQ does not count it
(--check prints how much). At the far end a byte is handed over once its ten bits
have crossed; when the receiving pty takes no more (the receiver has stopped reading)
the byte is lost, as in a UART without flow control (counted as overrun). Rate 0 is a
cable without pacing (as fast as the ptys go, still losing what the far end refuses).

Noise (sender to receiver only, counted from the sender's start "rz" CR): `flip:N`
flips one byte in every N (a seeded place in each block of N, a seeded non-zero XOR),
`burst:N` overwrites 32 consecutive bytes in every N with seeded garbage, `drop:N`
loses one byte in every N (its time on the line is spent all the same). Until the
sender's "rz" CR comes, what the sender writes (the door's screen) is thrown away
unpaced and nothing is carried back: the receiver is started then, as a terminal
starts it, and its answers cannot reach the door as keys before.

The long link (SlowLink): TCP to the sender and to the receiver on loopback, each way
paced at a byte rate and every chunk held `delay` seconds before it goes on; the relay
reads the sender only as fast as the rate lets bytes onto the link, so the rest waits
in the sockets. Towards the receiver it can be the caller's telnet client (a doubled
FFh becomes one again).
"""
import collections
import errno
import fcntl
import os
import pty
import random
import select
import socket
import struct
import termios
import threading
import time
import tty

FIFO = 64
BURST = 32
START = b"rz\r"


def baud_code(bps):
    return getattr(termios, "B%d" % bps)


def raw_pty(bps):
    """A pty in raw mode whose line speed reads as `bps`: (master, slave)."""
    master, slave = pty.openpty()
    for fd in (master, slave):
        tty.setraw(fd)
        if bps:
            attrs = termios.tcgetattr(fd)
            attrs[4] = attrs[5] = baud_code(bps)
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
    flags = fcntl.fcntl(master, fcntl.F_GETFL)
    fcntl.fcntl(master, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    return master, slave


class Noise:
    """Where the noise falls: one event in each block of `period` bytes, at a seeded
    place. `kind` is flip, burst or drop."""

    def __init__(self, pattern, seed):
        kind, period = pattern.split(":")
        self.kind, self.period = kind, int(period)
        assert kind in ("flip", "burst", "drop")
        self.pick = random.Random(seed)
        self.block = 0
        self.at = 0  # bytes seen in the current block
        self.place = self.next_place()
        self.events = []  # (offset in the stream, kind) for the check

    def next_place(self):
        span = self.period - (BURST if self.kind == "burst" else 0)
        return self.pick.randrange(max(span, 1))

    def apply(self, offset, data):
        """The bytes at stream `offset` as they arrive."""
        out = bytearray()
        for byte in data:
            hit = self.place <= self.at < self.place + (BURST if self.kind == "burst" else 1)
            if hit:
                if self.at == self.place:
                    self.events.append((offset, self.kind))
                if self.kind == "flip":
                    out.append(byte ^ self.pick.randrange(1, 256))
                elif self.kind == "burst":
                    out.append(self.pick.randrange(256))
                # drop: nothing arrives
            else:
                out.append(byte)
            offset += 1
            self.at += 1
            if self.at == self.period:
                self.at = 0
                self.place = self.next_place()
        return bytes(out)


class Way:
    """One direction of the cable: a UART's transmitter with its FIFO, and what it has
    put on the wire that has not yet crossed."""

    def __init__(self, src, dst, rate, noise=None):
        self.src, self.dst, self.rate, self.noise = src, dst, rate, noise
        self.segments = collections.deque()  # [start time, bytearray], back to back within
        self.sent = 0       # bytes taken from the source onto the line
        self.delivered = 0  # bytes whose time on the line is over
        self.overrun = 0    # bytes the far end did not take
        self.first = None   # when the first byte went onto the line
        self.last = None    # when the last byte crossed

    def waiting(self, now):
        """Bytes in the FIFO: on the line but not yet started."""
        if not self.rate:
            return 0
        count = 0
        for start, data in self.segments:
            started = min(len(data), max(0, int((now - start) * self.rate) + 1))
            count += len(data) - started
        return count

    def room(self, now):
        if not self.rate:
            return 65536 if not self.segments else 0
        return FIFO - self.waiting(now)

    def put(self, now, data):
        if not data:
            return
        if self.first is None:
            self.first = now
        self.sent += len(data)
        if self.segments and self.rate:
            start, last = self.segments[-1]
            if start + len(last) / self.rate >= now:
                last.extend(data)
                return
        self.segments.append([now, bytearray(data)])

    def crossed(self, now):
        """Hands over the bytes whose ten bits have crossed; the time of the next one."""
        while self.segments:
            start, data = self.segments[0]
            n = len(data) if not self.rate else min(len(data), int((now - start) * self.rate))
            if n:
                self.hand_over(bytes(data[:n]), now)
                del data[:n]
                self.segments[0][0] = start + (n / self.rate if self.rate else 0)
            if data:
                return self.segments[0][0] + 1 / self.rate
            self.segments.popleft()
        return None

    def hand_over(self, data, now):
        offset = self.delivered
        self.delivered += len(data)
        self.last = now
        if self.noise:
            data = self.noise.apply(offset, data)
        while data:
            try:
                n = os.write(self.dst, data)
            except BlockingIOError:
                self.overrun += len(data)
                return
            except OSError:
                self.overrun += len(data)
                return
            data = data[n:]


class SerialCable:
    """Two ptys joined by a paced null-modem relay (see the module's text). The sender
    uses `sender_tty` (a path for the door, `sender_fd` for sz), the receiver
    `receiver_fd`. `on_start` is called (from the relay's thread) when the sender's
    "rz" CR has come."""

    def __init__(self, bps, noise=None, seed=0, on_start=None, gate=True, told=None):
        self.bps = bps
        rate = bps / 10.0 if bps else 0
        # The ptys' speed is the line's, or `told`: a port locked at a higher rate
        # than the modems' carrier, as on a BBS line.
        self.a_master, self.sender_fd = raw_pty(told or bps or 38400)
        self.b_master, self.receiver_fd = raw_pty(told or bps or 38400)
        self.sender_tty = os.ttyname(self.sender_fd)
        self.out = Way(self.a_master, self.b_master, rate,
                       Noise(noise, seed) if noise else None)
        self.back = Way(self.b_master, self.a_master, rate)
        self.on_start = on_start
        self.started = threading.Event()
        if not gate:
            self.started.set()
        self.start_time = None
        self.early = b""
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def wait_start(self, timeout):
        return self.started.wait(timeout)

    def gate(self, now):
        """Before the sender's start: read and throw away, a little at a time."""
        try:
            data = os.read(self.a_master, FIFO)
        except (BlockingIOError, OSError):
            return
        self.early += data
        at = self.early.find(START)
        if at < 0:
            self.early = self.early[-(len(START) - 1):]
            return
        self.start_time = now
        self.out.put(now, self.early[at:])
        self.early = b""
        self.started.set()
        if self.on_start:
            self.on_start()

    def run(self):
        ways = (self.out, self.back)
        while not self.stop.is_set():
            now = time.monotonic()
            wake = now + 0.05
            if not self.started.is_set():
                readable, _, _ = select.select([self.a_master], [], [], 0.05)
                if readable:
                    self.gate(time.monotonic())
                continue
            watch = []
            for way in ways:
                nxt = way.crossed(now)
                if nxt is not None:
                    wake = min(wake, nxt)
                if way.room(now) > 0:
                    watch.append(way.src)
                elif way.rate:
                    # The FIFO has room again when its oldest waiting byte starts.
                    wake = min(wake, now + 1 / way.rate)
            timeout = max(0.0, wake - time.monotonic())
            if way_rate_min(ways):
                timeout = max(timeout, 0.0005)
            readable, _, _ = select.select(watch, [], [], timeout)
            now = time.monotonic()
            for way in ways:
                if way.src in readable:
                    room = way.room(now)
                    if room <= 0:
                        continue
                    try:
                        data = os.read(way.src, room)
                    except (BlockingIOError, OSError):
                        continue
                    way.put(now, data)

    def close(self):
        self.stop.set()
        self.thread.join()
        for fd in (self.a_master, self.sender_fd, self.b_master, self.receiver_fd):
            try:
                os.close(fd)
            except OSError:
                pass


def way_rate_min(ways):
    return min(w.rate for w in ways)


class SlowLink:
    """A long link: TCP to the sender (`sender_end`) and to the receiver
    (`receiver_end`), each way paced at `rate` bytes per second (None: as fast as it
    goes) and held `delay` seconds; with `tcp` false, socketpairs instead. With
    `telnet`, a doubled FFh towards the receiver becomes one. It notes when the
    sender's "rz" CR goes onto the link (`started`, `start_time`) and when a cancel
    (five CAN) reaches the receiver (`cancel_time`)."""

    def __init__(self, rate, delay, telnet, tcp=True):
        self.rate, self.delay = rate, delay
        self.chunk = 16384 if rate else 1 << 18
        self.started = threading.Event()
        self.start_time = None
        self.cancel_time = None
        if tcp:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(2)
            port = listener.getsockname()[1]
            self.sender_end = socket.create_connection(("127.0.0.1", port))
            self.near, _ = listener.accept()
            self.receiver_end = socket.create_connection(("127.0.0.1", port))
            self.far, _ = listener.accept()
            listener.close()
            for s in (self.sender_end, self.receiver_end, self.near, self.far):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        else:
            self.sender_end, self.near = socket.socketpair()
            self.receiver_end, self.far = socket.socketpair()
        self.held = [0, 0]   # bytes on the link each way (read, not yet passed on)
        self.taken = [0, 0]  # bytes read from each end
        self.lock = threading.Lock()
        self.carry(self.near, self.far, telnet, 0)
        self.carry(self.far, self.near, False, 1)

    def in_flight(self):
        with self.lock:
            return self.held[0]

    def carry(self, source, sink, telnet, way):
        queue = collections.deque()
        ready = threading.Condition()

        def read():
            held = b""
            tail = b""
            line_free = time.monotonic()
            # A paced link carries what its rate and delay hold; when the far end
            # takes no more, the relay reads no more either.
            most = self.rate * self.delay + self.chunk if self.rate else None
            while True:
                if most:
                    with ready:
                        while self.held[way] > most:
                            ready.wait()
                try:
                    data = source.recv(self.chunk)
                except OSError:
                    data = b""
                now = time.monotonic()
                size = len(data)
                if way == 0 and not self.started.is_set():
                    seen = tail + data
                    if START in seen:
                        self.start_time = now
                        self.started.set()
                    tail = seen[-(len(START) - 1):]
                if telnet and data:
                    data = held + data
                    run = len(data) - len(data.rstrip(b"\xff"))
                    held = data[len(data) - 1:] if run % 2 else b""
                    data = data[:len(data) - len(held)].replace(b"\xff\xff", b"\xff")
                line_free = max(line_free, now) + (size / self.rate if self.rate else 0)
                with self.lock:
                    self.held[way] += len(data)
                    self.taken[way] += size
                with ready:
                    queue.append((line_free + self.delay, data))
                    ready.notify_all()
                if not size:
                    return
                pause = line_free - time.monotonic()
                if pause > 0:
                    time.sleep(pause)

        def write():
            tail = b""
            while True:
                with ready:
                    while not queue:
                        ready.wait()
                    due, data = queue.popleft()
                pause = due - time.monotonic() if self.delay else 0
                if pause > 0:
                    time.sleep(pause)
                if not data:
                    try:
                        sink.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    return
                seen = tail + data
                tail = seen[-4:]
                try:
                    sink.sendall(data)
                    if way == 0 and self.cancel_time is None and b"\x18" * 5 in seen:
                        self.cancel_time = time.monotonic()
                except OSError:
                    return
                finally:
                    with self.lock:
                        self.held[way] -= len(data)
                    with ready:
                        ready.notify_all()

        for f in (read, write):
            threading.Thread(target=f, daemon=True).start()


def door_launch(door, host, line):
    """How the door is started as the sender on `line`, in the host directory `host`:
    (arguments, environment, descriptors to pass). Node 2 when `line` is a tty's path
    (COM2), node 3 when it is a descriptor (the host's handed-over line)."""
    env = dict(os.environ, PCEXPRESS=host.rstrip("/") + "/")
    for name in ("TALLYON_LINE_FD", "TALLYON_LINE", "TALLYON_COM2", "TALLYON_TEST_INACTIVITY"):
        env.pop(name, None)
    if isinstance(line, str):
        env["TALLYON_COM2"] = line
        return [door, "-N2", "-T"], env, ()
    env["TALLYON_LINE_FD"] = str(line)
    # The relays are the caller's telnet client (a doubled FFh becomes one again), also
    # on a Unix socket, which the door would otherwise take as raw.
    env["TALLYON_LINE"] = "telnet"
    return [door, "-N3", "-T"], env, (line,)


def out_queue(fd):
    """Bytes not yet sent (or not yet acknowledged) in a socket's queue (SIOCOUTQ)."""
    buf = fcntl.ioctl(fd, termios.TIOCOUTQ, struct.pack("i", 0))
    return struct.unpack("i", buf)[0]


def in_queue(fd):
    buf = fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0))
    return struct.unpack("i", buf)[0]


# --- the check -----------------------------------------------------------------------

def pump(cable, payload, timeout):
    """Writes `payload` (after the start) into the sender's side, reads the receiver's
    side; returns (bytes received, seconds from the first byte on the line to the last
    across)."""
    got = bytearray()
    os.set_blocking(cable.sender_fd, False)
    rest = START + payload
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if rest:
            try:
                rest = rest[os.write(cable.sender_fd, rest):]
            except BlockingIOError:
                pass
        readable, _, _ = select.select([cable.receiver_fd], [], [], 0.01)
        if readable:
            got += os.read(cable.receiver_fd, 65536)
        if len(got) >= len(START) + len(payload) - 2048 and not rest and \
                cable.out.delivered == cable.out.sent and \
                time.monotonic() - (cable.out.last or 0) > 0.2:
            break
    return bytes(got[len(START):]), cable.out.last - cable.out.first


def hidden_in_pty():
    """How much a pty takes from its slave with nobody reading the master."""
    master, slave = raw_pty(9600)
    os.set_blocking(slave, False)
    total = 0
    try:
        while True:
            total += os.write(slave, b"x" * 1024)
    except BlockingIOError:
        pass
    queued = out_queue(slave)
    os.close(master)
    os.close(slave)
    return total, queued


def check():
    ok = True
    total, queued = hidden_in_pty()
    print("a pty takes %d bytes with its master unread; TIOCOUTQ of its slave says %d"
          % (total, queued))
    for bps in (2400, 9600, 38400, 115200):
        size = bps // 2  # five seconds of the line
        cable = SerialCable(bps)
        payload = os.urandom(size)
        got, took = pump(cable, payload, size * 10 / bps * 3 + 5)
        cable.close()
        expect = (size + len(START)) * 10 / bps
        held = abs(took / expect - 1) < 0.02
        ok &= held and got == payload
        print("  %6d bps: %6d bytes in %.3f s, expected %.3f s (%+.2f %%), %s" %
              (bps, size, took, expect, (took / expect - 1) * 100,
               "intact" if got == payload else "DAMAGED"))
    for pattern in ("flip:4096", "burst:16384", "drop:16384"):
        size = 65536
        payload = random.Random(3).randbytes(size)
        cable = SerialCable(115200, noise=pattern, seed=5)
        got, _ = pump(cable, payload, 20)
        cable.close()
        # The same seed run on the bytes alone gives the places and the result.
        twin = Noise(pattern, 5)
        expect = twin.apply(0, START + payload)[len(START):]
        places = [at for at, _ in cable.out.noise.events]
        seeded = [at for at, _ in twin.events]
        period = int(pattern.split(":")[1])
        one_each = all(i * period <= at < (i + 1) * period for i, at in enumerate(places))
        ok &= got == expect and places == seeded and one_each and not cable.out.overrun
        diffs = sum(1 for x, y in zip(got, payload) if x != y) if pattern.startswith(("flip", "burst")) else None
        print("  %-12s %d events at %s..., where seeded: %s, one per block: %s, %s" %
              (pattern, len(places), places[:4], places == seeded, one_each,
               "%d bytes differ" % diffs if diffs is not None else
               "%d bytes lost" % (len(payload) - len(got))))
    print("check", "passed" if ok else "FAILED")
    return ok


if __name__ == "__main__":
    import sys
    if sys.argv[1:] != ["--check"]:
        raise SystemExit("usage: line_relay.py --check")
    raise SystemExit(0 if check() else 1)
