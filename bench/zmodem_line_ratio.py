#!/usr/bin/env python3
"""The measuring part of bench/zmodem_line_ratio.sh (which says what it measures and
prints); run it through that script."""
import concurrent.futures, filecmp, os, random, shutil, signal, socket, statistics
import multiprocessing, subprocess, sys, tempfile, threading, time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from line_relay import SerialCable, SlowLink, door_launch, out_queue, in_queue

door, work = sys.argv[1], sys.argv[2]
rounds, size_per_100, jobs = int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
parts = sys.argv[6].split()
noise_bps, noise_kib, silent_mib = int(sys.argv[7]), int(sys.argv[8]), int(sys.argv[9])
locked = int(sys.argv[10]) if len(sys.argv) > 10 and sys.argv[10] else None
host_files = [os.path.join(work, n) for n in os.listdir(work)]
ESCAPED = (0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93)

def make_file(name, nbytes, seed):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(random.Random(seed).randbytes(nbytes))
    return path

def framing_limit(path):
    with open(path, "rb") as f:
        data = f.read()
    escaped = sum(data.count(bytes([b])) for b in ESCAPED)
    subpackets = -(-len(data) // 1024)
    end = 2 + 4 * (1 + len(ESCAPED) / 256)
    return len(data) / (len(data) + escaped + subpackets * end)

def job_dir():
    """A copy of the demo host of its own and an inbox for rz, for one send."""
    d = tempfile.mkdtemp(dir=work, prefix="job")
    for f in host_files:
        if os.path.isfile(f):
            shutil.copy(f, d)
    os.mkdir(os.path.join(d, "inbox"))
    return d

def start_sender(who, path, d, line, keep_keys=False):
    """sz on `line` (an fd), or the door on node 2 (`line` a tty's path) or node 3
    (`line` an fd: its telnet socket)."""
    if who == "sz":
        return watch_exit(subprocess.Popen(["sz", "-q", path], stdin=line, stdout=line,
                                           stderr=subprocess.DEVNULL, cwd=d))
    args, env, fds = door_launch(door, d, line)
    proc = subprocess.Popen(args, cwd=d, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            pass_fds=fds)
    proc.stdin.write(b"\x1bz" + path.encode() + b"\r")
    proc.stdin.flush()
    if not keep_keys:
        proc.stdin.close()
    return watch_exit(proc)

def start_rz(fd, d):
    return watch_exit(subprocess.Popen(["rz", "-q", "-y"], stdin=fd, stdout=fd,
                                       stderr=subprocess.DEVNULL, cwd=os.path.join(d, "inbox")))

def watch_exit(proc):
    """Notes the moment `proc` exits (a thread waits for it)."""
    proc.exited = threading.Event()
    proc.exit_time = None
    def wait():
        proc.wait()
        proc.exit_time = time.monotonic()
        proc.exited.set()
    threading.Thread(target=wait, daemon=True).start()
    return proc

def wait_exit(proc, until):
    """Waits for `proc` until the monotonic time `until`; its exit time, or None."""
    proc.exited.wait(max(0.0, until - time.monotonic()))
    return proc.exit_time

def end(proc):
    if not proc.exited.is_set():
        try:
            proc.send_signal(signal.SIGCONT)
        except ProcessLookupError:
            pass
        proc.kill()
    proc.exited.wait()

def arrived(path, d):
    got = os.path.join(d, "inbox", os.path.basename(path))
    return os.path.exists(got) and filecmp.cmp(path, got, shallow=False)

def the_end(sender, rz, path, d, until):
    """When the send is over: rz's exit, or the moment the sender has exited with the
    file complete in rz's inbox, whichever is first (None: neither by `until`). sz
    ends with a flush of its tty's queues after a drain that does not wait on a pty,
    so its "OO" is lost there and rz waits for it in vain; on a UART the drain waits."""
    got = os.path.join(d, "inbox", os.path.basename(path))
    nbytes = os.path.getsize(path)
    complete = None
    while time.monotonic() < until:
        if rz.exited.wait(0.02):
            return rz.exit_time
        if complete is None and os.path.exists(got) and os.path.getsize(got) == nbytes:
            complete = time.monotonic()
        if complete is not None and sender.exited.is_set():
            return max(complete, sender.exit_time)
    return None

def serial_send(who, bps, path, noise=None, seed=0):
    """One send over the cable; (whole, seconds, bytes the sender put on the line)."""
    d = job_dir()
    nbytes = os.path.getsize(path)
    cable = SerialCable(bps, noise, seed, told=locked)
    sender = start_sender(who, path, d, cable.sender_tty if who == "door" else cable.sender_fd)
    rz = None
    whole, took = False, None
    expect = nbytes * 10 / bps
    if cable.wait_start(30):
        rz = start_rz(cable.receiver_fd, d)
        done = the_end(sender, rz, path, d, cable.start_time + 3 * expect + 60)
        if done is not None:
            took = done - cable.start_time
            whole = arrived(path, d)
    wait_exit(sender, time.monotonic() + 10)
    for p in (sender, rz):
        if p:
            end(p)
    cable.close()
    shutil.rmtree(d)
    return whole, took, cable.out.sent

def run_all(tasks):
    """Runs (key, function, args) JOBS at a time in the order given; key -> [results].
    Each send runs in a process of its own, so that no relay waits for another's turn
    at the interpreter (at 115200 bps the FIFO lasts 5.6 ms)."""
    results = {}
    with concurrent.futures.ProcessPoolExecutor(
            max_workers=jobs, mp_context=multiprocessing.get_context("fork")) as pool:
        futures = [(key, pool.submit(f, *args)) for key, f, args in tasks]
        for key, fut in futures:
            results.setdefault(key, []).append(fut.result())
    return results

def median(values, fmt):
    return fmt % statistics.median(values) if values else "-"

def say(*args):
    print(*args)
    sys.stdout.flush()

# --- rates -----------------------------------------------------------------------------
if "rates" in parts:
    lines = [(bps, max(1, round(bps / 100 * size_per_100)) * 1024)
             for bps in (2400, 9600, 19200, 38400, 115200)] + [(300, 4096)]
    files = {bps: make_file("RATE%d.BIN" % bps, n, bps) for bps, n in lines}
    tasks = [((bps, who), serial_send, (who, bps, files[bps]))
             for _ in range(rounds) for bps, _ in lines for who in ("sz", "door")]
    results = run_all(tasks)
    say("paced null-modem cable (64-byte FIFO each way), %d rounds, medians%s" %
        (rounds, ", the ports locked at %d bps" % locked if locked else ""))
    for bps, n in lines:
        limit = framing_limit(files[bps])
        effs = {}
        row = "  %6d bps %5d KiB  limit %.3f" % (bps, n // 1024, limit)
        for who in ("sz", "door"):
            runs = results[(bps, who)]
            good = [n / (t * bps / 10) for ok, t, _ in runs if ok]
            effs[who] = statistics.median(good) if good else None
            row += "  | %-4s %d/%d whole  eff %s  / limit %s  line %s x file" % (
                who, len(good), len(runs), median(good, "%.3f"),
                median([e / limit for e in good], "%.3f"),
                median([sent / n for _, _, sent in runs], "%.2f"))
        if effs["sz"] and effs["door"]:
            row += "  | door / sz %.3f" % (effs["door"] / effs["sz"])
        say(row)

# --- noise -----------------------------------------------------------------------------
if "noise" in parts:
    seeds = 10
    kinds = ("flip:4096", "flip:8192", "flip:16384", "burst:16384", "drop:16384")
    noisy = make_file("NOISY.BIN", noise_kib * 1024, 7)
    tasks = [((kind, who), serial_send, (who, noise_bps, noisy, kind, seed))
             for seed in range(seeds) for kind in kinds for who in ("sz", "door")]
    results = run_all(tasks)
    say("noise on the cable at %d bps on the way to rz, %d KiB, %d seeds%s" %
        (noise_bps, noise_kib, seeds, ", the ports locked at %d bps" % locked if locked else ""))
    for kind in kinds:
        row = "  %-12s" % kind
        times = {}
        for who in ("sz", "door"):
            good = [t for ok, t, _ in results[(kind, who)] if ok]
            times[who] = statistics.median(good) if good else None
            row += "  | %-4s %2d of %d whole, median %s" % (
                who, len(good), seeds, median(good, "%6.1f s"))
        if times["sz"] and times["door"]:
            row += "  | door / sz time %.2f" % (times["door"] / times["sz"])
        say(row)

# --- link ------------------------------------------------------------------------------
def link_cancel(who, event, path):
    """One send on the slow long link with `event` ("esc" or "term") 5 s in."""
    d = job_dir()
    nbytes = os.path.getsize(path)
    link = SlowLink(1e6, 0.05, telnet=(who == "door"))
    ours = link.sender_end.detach()
    theirs = link.receiver_end.detach()
    rz = start_rz(theirs, d)
    sender = start_sender(who, path, d, ours, keep_keys=(event == "esc"))
    out = {"queued": None}
    if link.started.wait(30):
        time.sleep(max(0.0, link.start_time + 5 - time.monotonic()))
        at = time.monotonic()
        out["queued"] = (out_queue(ours), in_queue(link.near.fileno()), link.in_flight())
        if event == "esc":
            sender.stdin.write(b"\x1b")
            sender.stdin.close()
        else:
            sender.send_signal(signal.SIGTERM)
        os.close(ours)
        ours = None
        rz_end = wait_exit(rz, at + 60)
        sender_end = wait_exit(sender, at + 60)
        out["rz"] = rz_end - at if rz_end else None
        out["sender"] = sender_end - at if sender_end else None
        out["cancel"] = link.cancel_time - at if link.cancel_time else None
        out["rest"] = arrived(path, d)
    for p in (sender, rz):
        end(p)
    for fd in (ours, theirs):
        if fd is not None:
            os.close(fd)
    shutil.rmtree(d)
    return out

if "link" in parts:
    big = make_file("LINK.BIN", 16 << 20, 11)
    cases = (("door", "esc"), ("door", "term"), ("sz", "term"))
    tasks = [((who, event), link_cancel, (who, event, big))
             for _ in range(rounds) for who, event in cases]
    results = run_all(tasks)
    say("slow long link (1 MB/s, 50 ms each way), 16 MiB, the event 5 s in, %d rounds, "
        "medians" % rounds)
    def secs(v):
        return "%.2f s" % v if v is not None else "never"
    for who, event in cases:
        runs = [r for r in results[(who, event)] if r["queued"]]
        label = "%s, %s" % (who, "ESC" if event == "esc" else "SIGTERM")
        if not runs:
            say("  %-14s the send never started" % label)
            continue
        q = [sum(r["queued"]) for r in runs]
        parts_q = [statistics.median([r["queued"][i] for r in runs]) for i in range(3)]
        def mid(name):
            vals = [r[name] for r in runs if r[name] is not None]
            missing = len(runs) - len(vals)
            text = secs(statistics.median(vals)) if vals else "never"
            return text + (" (%d never)" % missing if missing and vals else "")
        say("  %-14s queued %.2f MB (socket %.2f, relay unread %.2f, on the link %.2f)  "
            "CANs at rz %s  rz ends %s  sender ends %s  rest of the file arrived %d of %d" %
            (label, statistics.median(q) / 1e6, parts_q[0] / 1e6, parts_q[1] / 1e6,
             parts_q[2] / 1e6, mid("cancel"), mid("rz"), mid("sender"),
             sum(r["rest"] for r in runs), len(runs)))

# --- silent ----------------------------------------------------------------------------
def silent_send(who, kind, path):
    """rz stopped 5 s into the send on the cable at 115200 bps or on the slow link:
    (bytes the sender put on the line after the stop, in all, seconds to its exit)."""
    d = job_dir()
    rz = None
    if kind == "cable":
        line = SerialCable(115200)
        sender = start_sender(who, path, d, line.sender_tty if who == "door" else line.sender_fd)
        started = line.wait_start(30)
        taken = lambda: line.out.sent
        if started:
            rz = start_rz(line.receiver_fd, d)
    else:
        line = SlowLink(1e6, 0.05, telnet=(who == "door"))
        ours, theirs = line.sender_end.detach(), line.receiver_end.detach()
        rz = start_rz(theirs, d)
        sender = start_sender(who, path, d, ours)
        os.close(ours)
        started = line.started.wait(30)
        taken = lambda: line.taken[0]
    result = None
    if started:
        time.sleep(max(0.0, line.start_time + 5 - time.monotonic()))
        rz.send_signal(signal.SIGSTOP)
        at, before = time.monotonic(), taken()
        done = wait_exit(sender, at + 300)
        result = (taken() - before, taken(), done - at if done else None)
    for p in (sender, rz):
        if p:
            end(p)
    if kind == "cable":
        line.close()
    else:
        os.close(theirs)
    shutil.rmtree(d)
    return result

if "silent" in parts:
    cases = (("cable", make_file("SILENT1.BIN", 1 << 20, 13)),
             ("link", make_file("SILENT2.BIN", silent_mib << 20, 17)))
    tasks = [((kind, who), silent_send, (who, kind, path))
             for kind, path in cases for who in ("sz", "door")]
    results = run_all(tasks)
    say("silent receiver: rz stopped 5 s into the send")
    for kind, path in cases:
        n = os.path.getsize(path)
        label = "cable 115200 bps" if kind == "cable" else "link 1 MB/s 50 ms"
        for who in ("sz", "door"):
            r = results[(kind, who)][0]
            if r is None:
                say("  %-17s %4d MiB file  %-4s the send never started" % (label, n >> 20, who))
                continue
            after, total, took = r
            say("  %-17s %4d MiB file  %-4s after the stop %.2f MB on the line (%.2f x the "
                "file in all), %s" % (label, n >> 20, who, after / 1e6, total / n,
                                      "ends %.1f s after the stop" % took if took is not None
                                      else "not ended 300 s after the stop"))
