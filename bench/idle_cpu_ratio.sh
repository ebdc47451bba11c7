#!/usr/bin/env bash
# The CPU a door uses while it waits for a key, against the same time of sleep(1).
#
#   bench/idle_cpu_ratio.sh [SECONDS] [DOOR]
#
# Runs the door for the demo host's remote caller (node 2) with its line on a pty and
# the sysop's keyboard open but silent, lets it sit in the pause for SECONDS (60 by
# default), then presses Enter on the caller's side. The door's CPU time (user +
# system, start and screen included) is compared with that of `sleep SECONDS`, and
# both are shown as a share of one core. Goal: the door under 0.1 %.
set -euo pipefail
seconds=${1:-60}
source "$(dirname "$0")/demo_copy.sh"

python3 - "$door" "$work" "$seconds" <<'PY'
import os, pty, select, subprocess, sys, termios, time, tty

door, work, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])

def cpu_of(pid):
    _, status, usage = os.wait4(pid, 0)
    return usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)

master, slave = pty.openpty()
tty.setraw(slave)
env = dict(os.environ, PCEXPRESS=work + "/", TALLYON_COM2=os.ttyname(slave))
env.pop("TALLYON_LINE_FD", None)
if seconds >= 110:  # keep the inactivity end out of a long run
    env["TALLYON_TEST_INACTIVITY"] = "%d,%d" % (seconds + 60, seconds + 120)
keys_r, keys_w = os.pipe()  # the sysop's keyboard: open, and nobody types
proc = subprocess.Popen([door, "-N2", "-T"], cwd=work, env=env, stdin=keys_r,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(keys_r)
seen = b""
deadline = time.monotonic() + seconds
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
    if ready:
        try:
            seen += os.read(master, 4096)
        except OSError:
            break
if b"Enter to continue" not in seen:
    print("the door did not reach its pause; it showed:", seen[-200:], file=sys.stderr)
os.write(master, b"\r")
door_cpu, door_exit = cpu_of(proc.pid)
proc.returncode = door_exit
os.close(keys_w)

sleeper = subprocess.Popen(["sleep", str(seconds)])
sleep_cpu, _ = cpu_of(sleeper.pid)
sleeper.returncode = 0

share = lambda cpu: 100.0 * cpu / seconds
print("idle wait of %.0f s" % seconds)
print("  door : %8.4f s CPU  = %7.4f %% of one core  (exit %d)" % (door_cpu, share(door_cpu), door_exit))
print("  sleep: %8.4f s CPU  = %7.4f %% of one core" % (sleep_cpu, share(sleep_cpu)))
print("  door / sleep: %.1f times" % (door_cpu / sleep_cpu if sleep_cpu > 0 else float("inf")))
print("  goal : door under 0.1 %% of one core: %s" % ("met" if share(door_cpu) < 0.1 else "NOT met"))
PY
