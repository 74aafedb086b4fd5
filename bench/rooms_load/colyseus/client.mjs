// Drives duels against the Colyseus relay with rooms_load's pattern: each client streams two views
// at 30 Hz and sends a call every second to its opponent, who checks the calls arrive in order.
//   node client.mjs PORT FIRST_DUEL DUELS
// Prints "paired N" as duels pair, then follows the phases rooms_load writes on stdin (warm,
// measure, drain, done) and prints "result {...}" on done.
import readline from "node:readline";
import { Client } from "@colyseus/sdk";

const [port, firstDuel, duels] = process.argv.slice(2).map(Number);
const endpoint = `ws://127.0.0.1:${port}`;
const micros = () => Number(process.hrtime.bigint() / 1000n);

let phase = "setup";
const hist = new Map();  // latency in µs (1 µs bins below 100 ms, then 1 ms bins) -> count
const record = (us) => {
  const bin = us < 100000 ? us : 100000 + Math.floor((us - 100000) / 1000) * 1000;
  hist.set(bin, (hist.get(bin) || 0) + 1);
};

const players = [];
let paired = 0, failed = 0;

function attach(p) {
  p.room.onMessage("s", (m) => {
    if (phase === "measure") record(micros() - m.t);
  });
  p.room.onMessage("c", (m) => {
    if (p.expect >= 0 && m.seq !== p.expect) p.broken = true;
    p.expect = m.seq + 1;
    if (phase === "measure") record(micros() - m.t);
    if (m.m === 1) ++p.received;
  });
  p.room.onLeave(() => { p.broken = true; });
}

async function pair(d) {
  const name = `duel-${firstDuel + d}`;
  const a = { room: null, sent: 0, received: 0, seq: 0, expect: -1, broken: false };
  const b = { room: null, sent: 0, received: 0, seq: 0, expect: -1, broken: false };
  try {
    a.room = await new Client(endpoint).joinOrCreate("duel", { duel: name });
    attach(a);
    b.room = await new Client(endpoint).joinOrCreate("duel", { duel: name });
    attach(b);
  } catch (e) {
    ++failed;
    return;
  }
  const now = performance.now();
  for (const p of [a, b]) {
    p.nextState = now + Math.random() * (1000 / 30);
    p.nextCall = now + Math.random() * 1000;
    players.push(p);
  }
  ++paired;
  if (paired % 50 === 0) process.stdout.write(`paired ${paired}\n`);
}

// Joins a few at a time, as rooms_load's clients arrive gradually.
async function setup() {
  let next = 0;
  const lanes = Array.from({ length: 32 }, async () => {
    while (next < duels) await pair(next++);
  });
  await Promise.all(lanes);
}

const pose = [1, 2, 3, 0, 0, 0, 1, 0, 0];
function tick() {
  const now = performance.now();
  if (phase === "drain" || phase === "done") return;
  for (const p of players) {
    if (now >= p.nextState) {
      p.nextState += 1000 / 30;
      p.room.send("s", { t: micros(), v: [{ id: 1, d: pose }, { id: 2, d: pose }] });
    }
    if (phase !== "setup" && now >= p.nextCall) {
      p.nextCall += 1000;
      const m = phase === "measure" ? 1 : 0;
      p.room.send("c", { view: 999, method: "changehealth", seq: p.seq++, t: micros(), m });
      if (m) ++p.sent;
    }
  }
}
setInterval(tick, 1);

setup().then(() => process.stdout.write(`paired ${paired}\n`));

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  phase = line.trim();
  if (phase !== "done") return;
  let held = 0, sent = 0, received = 0;
  for (let i = 0; i + 1 < players.length; i += 2) {
    const a = players[i], b = players[i + 1];
    sent += a.sent + b.sent;
    received += a.received + b.received;
    held += !a.broken && !b.broken && a.sent > 0 && b.received === a.sent && a.received === b.sent;
  }
  const bins = [];
  for (const [k, v] of hist) bins.push(k, v);
  // A pipe takes writes asynchronously: exit once the line is out.
  process.stdout.write(`result ${JSON.stringify({ paired, failed, held, sent, received, bins })}\n`, () => process.exit(0));
});
