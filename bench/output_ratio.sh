#!/usr/bin/env bash
# How fast a display file reaches its sinks through the door, against `cat` of the
# same bytes to the same sinks.
#
#   bench/output_ratio.sh [RUNS] [DOOR]
#
# Makes 1 MB of ANSI art (colour changes, CP437 blocks and lines, cursor moves, CR LF
# line ends) and puts it in a copy of the demo host as TIMEOUT.ANS, the display file
# the door shows at the inactivity end (TALLYON_TEST_INACTIVITY=1,2 makes that come
# after two seconds). Four sinks:
#   caller pty  - node 2, the caller's line a pty (the local screen a pipe)
#   caller tcp  - node 3, the caller's line a TCP socket handed over (local screen a pipe)
#   local pipe  - node 1 (local mode), the local screen a pipe: the raw byte stream
#   local tty   - node 1, the local screen an 80x25 pty: the full-screen renderer
# The door's time runs from the art's first byte at the sink to its last; cat's from
# its start to its last byte. On the local terminal the art is drawn, not copied: the
# door's time there runs from its first output after the quiet second before the art
# to the end of the run, less the same for a tiny art file. (Not from the start of the
# run: the inactivity end comes on a clock tick, 55 ms apart, so a whole run's length
# varies by up to a tick whatever the door draws.)
# Each of RUNS rounds (5 by default) runs the door and cat once on every sink, in
# turn; the medians and their ratios are printed, the worst ratio last. Goal: at most
# 3 times cat on every sink.
# Then the caller's TCP line again with a console attached to the door's socket (as
# `tallyon --attach` does): one that reads everything as fast as it can, and one that
# never reads; each against the door with no console, interleaved in the same rounds.
# Goal: within 10 % of the door without a console.
set -euo pipefail
runs=${1:-5}
source "$(dirname "$0")/demo_copy.sh"
tiny=$(mktemp -d)
trap 'rm -rf "$work" "$tiny"' EXIT
cp "$root"/examples/demo-host/* "$tiny"/

python3 - "$door" "$work" "$tiny" "$runs" <<'PY'
import fcntl, os, pty, random, select, socket, statistics, struct, subprocess, sys, termios
import shutil, tempfile, time, tty

door, work, tiny, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
START, END = b"<<ART-START>>", b"<<ART-END>>"

def make_art(size):
    rng = random.Random(437)
    glyphs = bytes([0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xC4, 0xCD,
                    0xB3, 0xBA, 0xDA, 0xBF, 0xC0, 0xD9, 0x20, 0x41])
    out = bytearray(b"\x1b[0m" + START + b"\r\n")
    while len(out) < size:
        column = 0
        while column < 79:
            kind = rng.randrange(6)
            if kind == 0:
                out += b"\x1b[%d;3%dm" % (rng.randrange(2), rng.randrange(8))
            elif kind == 1:
                out += b"\x1b[4%dm" % rng.randrange(8)
            elif kind == 2:
                skip = min(1 + rng.randrange(4), 79 - column)
                out += b"\x1b[%dC" % skip
                column += skip
            else:
                run = min(1 + rng.randrange(8), 79 - column)
                out += bytes([glyphs[rng.randrange(len(glyphs))]]) * run
                column += run
        out += b"\x1b[0m\r\n"
    return bytes(out + END + b"\r\n")

art = make_art(1 << 20)
small = make_art(2000)
for directory, data in ((work, art), (tiny, small)):
    with open(os.path.join(directory, "TIMEOUT.ANS"), "wb") as f:
        f.write(data)

def raw_pty(rows=25, cols=80):
    master, slave = pty.openpty()
    tty.setraw(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    return master, slave

def tcp_pair():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    peer = socket.create_connection(listener.getsockname())
    door_side, _ = listener.accept()
    listener.close()
    return door_side, peer

class Watch:
    """Reads every descriptor given until all have ended (or the process has ended
    and they are quiet); notes when the markers pass on the one watched."""
    def __init__(self, fds, watched):
        self.fds, self.watched = list(fds), watched
        self.start_at = self.end_at = None
        self.tail = b""
        self.last_at = self.after_quiet = None  # the watched one's last chunk; the first after a pause

    def chunk(self, fd, data, now):
        if fd != self.watched:
            return
        if self.last_at is not None and now - self.last_at >= 0.3:
            self.after_quiet = now
        self.last_at = now
        seen = self.tail + data
        if self.start_at is None and START in seen:
            self.start_at = now
        if self.end_at is None and END in seen:
            self.end_at = now
        self.tail = seen[-32:]

    def run(self, proc, timeout=60.0):
        deadline = time.perf_counter() + timeout
        while self.fds and time.perf_counter() < deadline:
            wait = 0.05 if proc.poll() is not None else 1.0
            ready, _, _ = select.select(self.fds, [], [], wait)
            if not ready and proc.poll() is not None:
                break
            for fd in ready:
                try:
                    data = os.read(fd, 1 << 16)
                except OSError:
                    data = b""
                if data:
                    self.chunk(fd, data, time.perf_counter())
                else:
                    self.fds.remove(fd)
        proc.wait()
        return time.perf_counter()

def door_env(host, **extra):
    env = dict(os.environ, PCEXPRESS=host + "/", TALLYON_TEST_INACTIVITY="1,2", TERM="xterm")
    for name in ("TALLYON_LINE_FD", "TALLYON_COM2"):
        env.pop(name, None)
    env.update(extra)
    return env

def run_door(args, host, env, stdout, pass_fds=()):
    return subprocess.Popen([door] + args + ["-T"], cwd=host, env=env, stdin=subprocess.DEVNULL,
                            stdout=stdout, stderr=subprocess.DEVNULL, pass_fds=pass_fds)

def marked(watch):
    if watch.start_at is None or watch.end_at is None:
        raise SystemExit("the art did not arrive whole")
    return watch.end_at - watch.start_at

def door_caller_pty():
    master, slave = raw_pty()
    local_r, local_w = os.pipe()
    env = door_env(work, TALLYON_COM2=os.ttyname(slave))
    proc = run_door(["-N2"], work, env, local_w)
    os.close(local_w)
    watch = Watch([master, local_r], master)
    watch.run(proc)
    for fd in (master, slave, local_r):
        os.close(fd)
    return marked(watch)

consoles = tempfile.mkdtemp()

def attach_console(proc):
    """Connects to the door's console socket once it is there and takes its screen."""
    path = os.path.join(consoles, "node3.sock")
    deadline = time.perf_counter() + 10
    while not os.path.exists(path):
        if time.perf_counter() > deadline or proc.poll() is not None:
            raise SystemExit("the door offered no console socket")
        time.sleep(0.005)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    greeting = b""
    while not greeting.endswith(b"\n"):
        greeting += sock.recv(1)
    if greeting != b"TALLYON-CONSOLE 2\n":
        raise SystemExit("the console was refused: %r" % greeting)
    sock.sendall(struct.pack("<cI", b"A", 0))
    return sock

def door_caller_tcp(console=None):
    door_side, peer = tcp_pair()
    local_r, local_w = os.pipe()
    fd = door_side.fileno()
    env = door_env(work, TALLYON_LINE_FD=str(fd), TALLYON_CONSOLE_DIR=consoles)
    proc = run_door(["-N3"], work, env, local_w, (fd,))
    door_side.close()
    os.close(local_w)
    fds = [peer.fileno(), local_r]
    sock = attach_console(proc) if console else None
    if console == "reading":
        fds.append(sock.fileno())
    watch = Watch(fds, peer.fileno())
    watch.run(proc)
    peer.close()
    os.close(local_r)
    if sock is not None:
        sock.close()
    return marked(watch)

def door_local_pipe():
    local_r, local_w = os.pipe()
    proc = run_door(["-N1"], work, door_env(work), local_w)
    os.close(local_w)
    watch = Watch([local_r], local_r)
    watch.run(proc)
    os.close(local_r)
    return marked(watch)

def door_local_tty(host):
    master, slave = raw_pty()
    proc = run_door(["-N1"], host, door_env(host), slave)
    watch = Watch([master], master)
    end = watch.run(proc)
    os.close(master)
    os.close(slave)
    if watch.after_quiet is None:
        raise SystemExit("the local terminal showed no pause before the art")
    return end - watch.after_quiet

def cat_to(sink_fd, read_fds, watched):
    start = time.perf_counter()
    proc = subprocess.Popen(["cat", os.path.join(work, "TIMEOUT.ANS")], stdout=sink_fd,
                            stdin=subprocess.DEVNULL)
    return Watch(read_fds, watched), proc, start

def cat_caller_pty():
    master, slave = raw_pty()
    watch, proc, start = cat_to(slave, [master], master)
    watch.run(proc)
    os.close(master)
    os.close(slave)
    return watch.end_at - start

def cat_tcp():
    door_side, peer = tcp_pair()
    watch, proc, start = cat_to(door_side.fileno(), [peer.fileno()], peer.fileno())
    door_side.close()
    watch.run(proc)
    peer.close()
    return watch.end_at - start

def cat_pipe():
    r, w = os.pipe()
    watch, proc, start = cat_to(w, [r], r)
    os.close(w)
    watch.run(proc)
    os.close(r)
    return watch.end_at - start

sinks = [
    ("caller pty", door_caller_pty, cat_caller_pty),
    ("caller tcp", door_caller_tcp, cat_tcp),
    ("local pipe", door_local_pipe, cat_pipe),
    ("local tty", lambda: door_local_tty(work) - door_local_tty(tiny), cat_caller_pty),
]
times = {name: ([], []) for name, _, _ in sinks}
for name, door_run, cat_run in sinks:  # warm the caches
    door_run(); cat_run()
for _ in range(runs):
    for name, door_run, cat_run in sinks:
        times[name][0].append(door_run())
        times[name][1].append(cat_run())

print("1 MB of ANSI art through the door against cat, median of %d interleaved runs" % runs)
worst = 0.0
for name, _, _ in sinks:
    d, c = statistics.median(times[name][0]), statistics.median(times[name][1])
    ratio = d / c
    worst = max(worst, ratio)
    print("  %-10s  door %8.2f ms   cat %8.2f ms   door / cat %6.2f" % (name, d * 1000, c * 1000, ratio))
print("worst door / cat: %.2f (goal: at most 3: %s)" % (worst, "met" if worst <= 3.0 else "NOT met"))

console_runs = {"none": [], "reading": [], "stalled": []}
for kind in console_runs:  # warm
    door_caller_tcp(None if kind == "none" else kind)
for _ in range(runs):
    for kind in console_runs:
        console_runs[kind].append(door_caller_tcp(None if kind == "none" else kind))
alone = statistics.median(console_runs["none"])
print("the caller's TCP line with a console attached, median of %d interleaved runs" % runs)
print("  no console         %8.2f ms" % (alone * 1000))
worst_console = 0.0
for kind, label in (("reading", "a reading console"), ("stalled", "a console not reading")):
    t = statistics.median(console_runs[kind])
    worst_console = max(worst_console, t / alone)
    print("  %-18s %8.2f ms   / no console %6.2f" % (label, t * 1000, t / alone))
print("worst with a console / without: %.2f (goal: at most 1.10: %s)"
      % (worst_console, "met" if worst_console <= 1.10 else "NOT met"))
shutil.rmtree(consoles, ignore_errors=True)
PY
