#!/usr/bin/env node
// A caller's web terminal receiving one ZMODEM download, for the door's tests: the
// receiver library of xterm.js-based terminals (zmodem.js) or zmodem2, on a line
// that is standard input and output, or a TCP connection it opens. Like a terminal
// it takes the line's bytes as text (dropped here) until the sender's start appears,
// then receives and writes each file into DIR under its name.
//
//   node receive.js zmodemjs|zmodem2 DIR [--telnet] [--connect HOST:PORT] [--timeout S]
//
// --telnet: the line is a telnet connection (commands taken out, FFh undoubled on
// the way in, doubled on the way out); --connect implies it. Exit 0 when the
// session ended with every offered file whole; 1 otherwise, with the reason on
// stderr (with RECEIVE_DEBUG set, also the line's bytes each way).
"use strict";

const fs = require("fs");
const net = require("net");
const path = require("path");

const args = process.argv.slice(2);
const lib = args[0];
const dir = args[1];
let telnet = args.includes("--telnet");
const connectAt = args.indexOf("--connect");
const timeoutAt = args.indexOf("--timeout");
const timeoutS = timeoutAt >= 0 ? Number(args[timeoutAt + 1]) : 60;
if (!["zmodemjs", "zmodem2"].includes(lib) || !dir) {
  process.stderr.write("usage: receive.js zmodemjs|zmodem2 DIR [--telnet] [--connect HOST:PORT]\n");
  process.exit(2);
}

const debugLog = [];
let finished = false;
function finish(code, why) {
  if (finished) return;
  finished = true;
  if (debugLog.length > 0) process.stderr.write(debugLog.join("\n") + "\n");
  if (why) process.stderr.write(`receive.js (${lib}): ${why}\n`);
  // Let the last answers reach the line before leaving.
  setTimeout(() => process.exit(code), 200);
}
setTimeout(() => finish(1, `no end within ${timeoutS} s`), timeoutS * 1000).unref();

// --- the line ---------------------------------------------------------------------

let writeRaw;
let onLine = () => {};

// The telnet client's part: IAC IAC is one FFh, other commands are dropped.
let iacState = 0;  // 0 data, 1 after IAC, 2 option byte, 3 subnegotiation, 4 IAC in it
function fromTelnet(bytes) {
  const out = [];
  for (const b of bytes) {
    switch (iacState) {
      case 0: if (b === 0xff) iacState = 1; else out.push(b); break;
      case 1:
        if (b === 0xff) { out.push(0xff); iacState = 0; }
        else if (b >= 251 && b <= 254) iacState = 2;
        else if (b === 250) iacState = 3;
        else iacState = 0;
        break;
      case 2: iacState = 0; break;
      case 3: if (b === 0xff) iacState = 4; break;
      case 4: iacState = b === 240 ? 0 : 3; break;
    }
  }
  return out;
}

function toLine(octets) {
  if (process.env.RECEIVE_DEBUG) debugLog.push(`out ${octets.length}: ${JSON.stringify(Buffer.from(octets).toString("latin1"))}`);
  let bytes = Buffer.from(octets);
  if (telnet) {
    const doubled = [];
    for (const b of bytes) { doubled.push(b); if (b === 0xff) doubled.push(b); }
    bytes = Buffer.from(doubled);
  }
  writeRaw(bytes);
}

function received(chunk) {
  if (process.env.RECEIVE_DEBUG) debugLog.push(`in ${chunk.length}: ${JSON.stringify(chunk.subarray(0, 40).toString("latin1"))}`);
  onLine(telnet ? fromTelnet(chunk) : Array.from(chunk));
}

if (connectAt >= 0) {
  telnet = true;
  const [host, port] = args[connectAt + 1].split(":");
  const socket = net.connect(Number(port), host);
  socket.setNoDelay(true);
  writeRaw = (b) => socket.write(b);
  socket.on("data", received);
  socket.on("close", () => finish(1, "the line closed before the end"));
  socket.on("error", (e) => finish(1, `line: ${e.message}`));
} else {
  // Blocking writes in order; the line is a pty or a socket handed over as fds 0/1.
  writeRaw = (b) => {
    let done = 0;
    while (done < b.length) {
      try {
        done += fs.writeSync(1, b, done);
      } catch (e) {
        if (e.code !== "EAGAIN") { finish(1, `line: ${e.message}`); return; }
      }
    }
  };
  // process.stdin polls a pty or a socket; a blocking read in a worker thread
  // would hold the exit back.
  const input = process.stdin;
  input.on("data", received);
  input.on("end", () => finish(1, "the line closed before the end"));
  input.on("error", (e) => finish(1, `line: ${e.message}`));
}

// --- the files --------------------------------------------------------------------

function saveFile(name, parts, size) {
  const data = Buffer.concat(parts.map((p) => Buffer.from(p)));
  if (size !== undefined && data.length !== size) {
    finish(1, `${name}: ${data.length} of ${size} bytes`);
    return false;
  }
  fs.writeFileSync(path.join(dir, path.basename(name)), data);
  return true;
}

// The sender's start: "**" ZDLE "B00" (a hex ZRQINIT).
const kStart = [0x2a, 0x2a, 0x18, 0x42, 0x30, 0x30];

function runZmodemJs() {
  const Zmodem = require("zmodem.js");
  const sentry = new Zmodem.Sentry({
    to_terminal() {},
    sender: toLine,
    on_retract() {},
    on_detect(detection) {
      const session = detection.confirm();
      if (session.type !== "receive") { finish(1, "the line offered to receive, not to send"); return; }
      session.on("offer", (offer) => {
        const details = offer.get_details();
        const parts = [];
        offer.on("input", (payload) => parts.push(payload));
        offer.accept().then(() => saveFile(details.name, parts, details.size));
      });
      session.on("session_end", () => finish(0));
      session.start();
    },
  });
  onLine = (bytes) => {
    try {
      sentry.consume(bytes);
    } catch (e) {
      finish(1, `zmodem.js: ${e.message || e}`);
    }
  };
}

function runZmodem2() {
  const { Receiver, ReceiverEvent } = require("zmodem2");
  let receiver = null;
  let seen = [];
  let parts = [];
  const pump = () => {
    for (let out = receiver.drainOutgoing(); out.length > 0; out = receiver.drainOutgoing()) {
      toLine(out);
    }
    for (let data = receiver.drainFile(); data.length > 0; data = receiver.drainFile()) {
      parts.push(Buffer.from(data));
    }
    for (let event = receiver.pollEvent(); event !== null; event = receiver.pollEvent()) {
      if (event === ReceiverEvent.FileStart) parts = [];
      if (event === ReceiverEvent.FileComplete) {
        saveFile(receiver.getFileName(), parts, receiver.getFileSize());
        parts = [];
      }
      if (event === ReceiverEvent.SessionComplete) finish(0);
    }
  };
  const feed = (bytes) => {
    let data = Uint8Array.from(bytes);
    while (data.length > 0) {
      const used = receiver.feedIncoming(data);
      pump();
      if (used <= 0) break;
      data = data.subarray(used);
    }
  };
  onLine = (bytes) => {
    try {
      if (receiver) { feed(bytes); return; }
      // A terminal takes the line as text until the sender's start comes.
      seen = seen.concat(bytes);
      for (let i = 0; i + kStart.length <= seen.length; ++i) {
        if (kStart.every((b, k) => seen[i + k] === b)) {
          receiver = new Receiver();
          pump();
          feed(seen.slice(i));
          return;
        }
      }
      seen = seen.slice(-kStart.length);
    } catch (e) {
      finish(1, `zmodem2: ${e.message || e}`);
    }
  };
}

if (lib === "zmodemjs") runZmodemJs(); else runZmodem2();
