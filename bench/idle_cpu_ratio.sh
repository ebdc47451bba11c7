#!/usr/bin/env bash
# The CPU and the wake-ups of a door that waits for a key, against the same time of
# sleep(1).
#
#   bench/idle_cpu_ratio.sh [SECONDS] [DOOR]
#
# Runs the door for the demo host's remote caller (node 2) with its line on a pty and
# the sysop's keyboard open but silent, lets it sit in the pause for SECONDS (60 by
# default), then presses Enter on the caller's side; once with the local screen a
# pipe (the raw byte stream) and once with it a terminal (an 80x25 pty: the
# full-screen renderer). Each door run is followed by `sleep SECONDS`. The door's CPU
# time (user + system, start and screen included) is compared with that of sleep, as
# a share of one core. Its wake-ups while idle (context switches: each time it left
# the processor and came back) are counted per second, less those of a run that
# waits one second only (the start and the screen). Goal: the door under 0.1 % of
# one core and under 1 wake-up per second.
set -euo pipefail
seconds=${1:-60}
source "$(dirname "$0")/demo_copy.sh"

python3 - "$door" "$work" "$seconds" <<'PY'
import fcntl, os, pty, select, struct, subprocess, sys, termios, time, tty

door, work, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])

def usage_of(pid):
    _, status, usage = os.wait4(pid, 0)
    return (usage.ru_utime + usage.ru_stime, usage.ru_nvcsw + usage.ru_nivcsw,
            os.waitstatus_to_exitcode(status))

def drain(fds, until):
    seen = {fd: b"" for fd in fds}
    while time.monotonic() < until and fds:
        ready, _, _ = select.select(fds, [], [], max(0.0, until - time.monotonic()))
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if not data:
                fds = [f for f in fds if f != fd]
            seen[fd] += data[-4096:]
            seen[fd] = seen[fd][-4096:]
    return seen

def run_door(screen, seconds):
    master, slave = pty.openpty()
    tty.setraw(slave)
    # A console directory of its own: another door started as the same node elsewhere on
    # the machine asks at the node's socket whether a door is there, which wakes this one.
    env = dict(os.environ, PCEXPRESS=work + "/", TALLYON_COM2=os.ttyname(slave), TERM="xterm",
               TALLYON_CONSOLE_DIR=os.path.join(work, "consoles"))
    env.pop("TALLYON_LINE_FD", None)
    if seconds >= 110:  # keep the inactivity end out of a long run
        env["TALLYON_TEST_INACTIVITY"] = "%d,%d" % (seconds + 60, seconds + 120)
    if screen == "terminal":
        local_r, local_w = pty.openpty()
        tty.setraw(local_w)
        fcntl.ioctl(local_w, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    else:
        local_r, local_w = os.pipe()
    keys_r, keys_w = os.pipe()  # the sysop's keyboard: open, and nobody types
    proc = subprocess.Popen([door, "-N2", "-T"], cwd=work, env=env, stdin=keys_r,
                            stdout=local_w, stderr=subprocess.DEVNULL)
    os.close(keys_r)
    seen = drain([master, local_r], time.monotonic() + seconds)
    if b"Enter to continue" not in seen[master]:
        print("the door did not reach its pause; it showed:", seen[master][-200:], file=sys.stderr)
    os.write(master, b"\r")
    drain([master, local_r], time.monotonic() + 0.5)
    cpu, wakeups, code = usage_of(proc.pid)
    proc.returncode = code
    for fd in (keys_w, master, slave, local_r, local_w):
        os.close(fd)
    return cpu, wakeups, code

def run_sleep():
    sleeper = subprocess.Popen(["sleep", str(seconds)])
    cpu, wakeups, _ = usage_of(sleeper.pid)
    sleeper.returncode = 0
    return cpu, wakeups

share = lambda cpu: 100.0 * cpu / seconds
print("idle wait of %.0f s" % seconds)
worst_share, worst_wakeups = 0.0, 0.0
ratios = []
for screen in ("pipe", "terminal"):
    _, short_wakeups, _ = run_door(screen, 1.0)
    door_cpu, door_wakeups, code = run_door(screen, seconds)
    sleep_cpu, sleep_wakeups = run_sleep()
    idle_wakeups = max(0, door_wakeups - short_wakeups) / max(seconds - 1.0, 1.0)
    worst_share = max(worst_share, share(door_cpu))
    worst_wakeups = max(worst_wakeups, idle_wakeups)
    ratios.append(door_cpu / sleep_cpu if sleep_cpu > 0 else float("inf"))
    print("  local screen a %s:" % screen)
    print("    door : %8.4f s CPU = %7.4f %% of one core, %6.2f wake-ups/s idle (exit %d)"
          % (door_cpu, share(door_cpu), idle_wakeups, code))
    print("    sleep: %8.4f s CPU = %7.4f %% of one core, %6.2f wake-ups/s"
          % (sleep_cpu, share(sleep_cpu), sleep_wakeups / seconds))
print("  goal : door under 0.1 %% of one core and 1 wake-up/s: %s"
      % ("met" if worst_share < 0.1 and worst_wakeups < 1.0 else "NOT met"))
print("  door / sleep (CPU): %s" % ", ".join("%.1f times" % r for r in ratios))
PY
