#!/usr/bin/env bash
# ZMODEM on serial lines and on a slow long link: the door (Alt-Z and the file's path
# piped in as the sysop's keys) against lrzsz's sz, each sending to lrzsz's rz over
# the same kind of line with the same file and the same `rz -q -y`, interleaved in one
# run (JOBS sends at a time, sz's and the door's of the same round side by side).
#
#   bench/zmodem_line_ratio.sh [ROUNDS] [DOOR] [SIZE] [JOBS]
#
# ROUNDS (default 3) rounds of each paced line; DOOR defaults to build/tallyon; SIZE
# (default 1) is the file's size in KiB per 100 bps: 24 KiB at 2400, 1152 KiB at
# 115200, about 100 s a send; JOBS (default 10) sends run at once (a paced send
# waits on the line, not on a processor). PARTS (environment, default
# "rates noise link silent") picks the parts. The lines are bench/line_relay.py's;
# `python3 bench/line_relay.py --check` shows that the relay holds its rate and puts
# the noise where it is seeded.
#
# rates: the null-modem cable, two ptys joined by a relay that is a UART at each end
#   (bps / 10 bytes a second, 8N1, a 64-byte FIFO each way, back-pressure into the
#   pty and the sender when the FIFO is full; the ptys' line speed set to the rate)
#   at 2400, 9600, 19200, 38400 and 115200 bps, and a 4 KiB file at 300 bps. With
#   LOCKED_BPS (environment) the ptys say that speed instead (rates and noise): a
#   port locked at 38400 or 115200 above a slower modem carrier, as on a BBS. A send
#   is timed from the sender's "rz" CR leaving to rz's exit, or to the sender's exit
#   with the file complete in rz's inbox if that is sooner (sz flushes its tty's
#   queues at its end after a drain that does not wait on a pty: its "OO" is lost
#   there and rz waits for it in vain; on a UART the drain waits). A pty holds about
#   20 KiB between its ends that TIOCOUTQ does not count (a UART's driver counts its
#   queue): a sender learns from TIOCOUTQ less than it would on a serial port.
#   Efficiency = file bytes / (time x byte rate). The framing limit is what the file's bytes must take at
#   least: each of ZDLE, DLE, XON, XOFF and their high-bit forms (7 of 256 values)
#   escaped, and every 1024 bytes a subpacket's end (ZDLE, the end byte, a CRC-32,
#   its bytes escaped as often): for random data 1 / (1 + 7/256 + 6.11/1024) =
#   0.968; the headers (about 100 bytes a file) are left out. Printed for each
#   sender: files whole of the rounds, the median efficiency of the whole ones and
#   that over the limit, the bytes it put on the line over the file's size, and
#   door / sz of the efficiencies.
# noise: the same cable at NOISE_BPS (default 115200) with a NOISE_KIB (default 64)
#   KiB file, one byte flipped in every 4, 8 and 16 KiB, a burst of 32 garbled bytes
#   in every 16 KiB, one byte lost in every 16 KiB, on the way to rz, for 10 seeds
#   (the same seeds for both senders): files whole of 10 and their median time. (With
#   a flip in every 4 KiB and a 256 KiB file neither sender got a file through in our
#   runs; about 20 KiB waits in the pty after each error.)
# link: TCP on loopback through a relay that paces each way at 1 MB/s and holds
#   each chunk 50 ms, a 16 MiB file; 5 s after the sender's "rz" CR the sysop's ESC
#   (the door), or SIGTERM (the door, and sz, whose catch of it sends the cancel).
#   Printed: the bytes queued at that moment (SIOCOUTQ of the sender's socket, what
#   the relay has not yet read, and what is on the link), the time from the event
#   to the cancel's CANs reaching rz, to rz's exit and to the sender's exit, and
#   whether the rest of the file arrived all the same. The door's socket is its
#   telnet line: the relay is the caller's telnet client towards rz.
# silent: rz stopped (SIGSTOP) 5 s into the send, on the 115200 bps cable (a 1 MiB
#   file; what rz's pty does not take is lost, as at a UART without flow control)
#   and on the slow long link (SILENT_MIB, default 200 MiB): the bytes the sender
#   puts on the line after the stop and the time until it exits (at most 300 s).
set -euo pipefail
rounds=${1:-3}
size=${3:-1}
jobs=${4:-10}
source "$(dirname "$0")/demo_copy.sh"
command -v sz >/dev/null && command -v rz >/dev/null || { echo "needs lrzsz (sz, rz)" >&2; exit 1; }

# In braces: read whole before it runs, so that editing the script cannot derail a run.
{
python3 "$root/bench/zmodem_line_ratio.py" "$door" "$work" "$rounds" "$size" "$jobs" \
  "${PARTS:-rates noise link silent}" "${NOISE_BPS:-115200}" "${NOISE_KIB:-64}" \
  "${SILENT_MIB:-200}" "${LOCKED_BPS:-}"
exit
}
