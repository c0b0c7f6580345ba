// An outside WebSocket peer for the interop tests, on the ws package.
//   node ws_peer.js client <port> <frameCap>  - runs the checks against a server that echoes
//   node ws_peer.js server                     - serves on an ephemeral port and prints what it sees
// Every check prints "PASS name" or "FAIL name detail"; the client ends with "DONE".
'use strict';
const WebSocket = require('ws');
const crypto = require('crypto');

const [mode, portArg, capArg] = process.argv.slice(2);
const log = (line) => process.stdout.write(line + '\n');
setTimeout(() => { log('FAIL timeout'); process.exit(2); }, 60000).unref();

// Messages of one socket, taken in order.
function inbox(ws) {
  const queue = [], waiters = [];
  ws.on('message', (data, isBinary) => {
    const m = { data: Buffer.from(data), isBinary };
    if (waiters.length) waiters.shift()(m); else queue.push(m);
  });
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiters.push(r)));
}

function opened(url) {
  const ws = new WebSocket(url, { perMessageDeflate: false });
  const next = inbox(ws);
  const closed = new Promise((r) => ws.on('close', (code, reason) => r({ code, reason: reason.toString() })));
  ws.on('error', () => {});
  return new Promise((resolve, reject) => {
    ws.on('open', () => resolve({ ws, next, closed }));
    ws.on('unexpected-response', (req, res) => reject(new Error('status ' + res.statusCode)));
    ws.on('error', reject);
  });
}

let failures = 0;
function check(name, ok, detail) {
  if (ok) log('PASS ' + name); else { failures++; log('FAIL ' + name + ' ' + (detail || '')); }
}

function text(n) {
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let s = '';
  for (let i = 0; i < n; i++) s += alphabet[(i * 7 + n) % alphabet.length];
  return s;
}

async function client(port, cap) {
  const url = `ws://127.0.0.1:${port}/`;
  const a = await opened(url);
  for (const n of [0, 1, 125, 126, 65535, 65536, 1 << 20]) {
    const t = text(n);
    a.ws.send(t);
    const m = await a.next();
    check(`text ${n}`, !m.isBinary && m.data.toString() === t, `got ${m.data.length} bytes binary=${m.isBinary}`);
    if (n === 0) {
      // An empty binary frame raises nothing at the server, so nothing comes back before the marker.
      a.ws.send(Buffer.alloc(0));
      a.ws.send('marker');
      const after = await a.next();
      check('binary 0 raises nothing', !after.isBinary && after.data.toString() === 'marker');
      continue;
    }
    const b = crypto.randomBytes(n);
    a.ws.send(b);
    const mb = await a.next();
    check(`binary ${n}`, mb.isBinary && mb.data.equals(b), `got ${mb.data.length} bytes`);
  }
  // A fragmented message reaches the server as one message.
  a.ws.send('ab', { fin: false });
  a.ws.send('cd', { fin: false });
  a.ws.send('ef', { fin: true });
  const joined = await a.next();
  check('fragments', !joined.isBinary && joined.data.toString() === 'abcdef', joined.data.toString());
  // A ping is answered with its payload, which also reaches the server's byte callback.
  const pong = new Promise((r) => a.ws.once('pong', (d) => r(d.toString())));
  a.ws.ping('x');
  check('ping answered', (await pong) === 'x');
  const echoed = await a.next();
  check('ping payload delivered', echoed.isBinary && echoed.data.toString() === 'x');
  // The server closes at once on a close frame, without answering it.
  a.ws.close(1000, 'done');
  const c = await a.closed;
  check('close without answer', c.code === 1006, `code ${c.code}`);

  const b = await opened(url);
  b.ws.send('plain', { mask: false });
  const cb = await b.closed;
  check('unmasked frame closes with 1002', cb.code === 1002, `code ${cb.code}`);

  const big = await opened(url);
  big.ws.send(Buffer.alloc(cap + 1));
  const cbig = await big.closed;
  check('frame over the cap closes with 1009', cbig.code === 1009, `code ${cbig.code}`);

  // The server's own close frame with a status and reason.
  const d = await opened(url);
  d.ws.send('close-me');
  const cd = await d.closed;
  check('server close code', cd.code === 4001 && cd.reason === 'bye', `code ${cd.code} ${cd.reason}`);

  log('DONE');
  process.exit(failures ? 1 : 0);
}

function server() {
  const wss = new WebSocket.Server({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
  wss.on('listening', () => log('PORT ' + wss.address().port));
  wss.on('connection', (ws, req) => {
    log('KEY ' + req.headers['sec-websocket-key']);
    ws.send('hello');  // right behind the handshake reply
    ws.on('message', (data, isBinary) => {
      const t = isBinary ? null : data.toString();
      if (t === 'ping-me') { ws.ping('p'); return; }
      if (t === 'fragment-me') { ws.send('ab', { fin: false }); ws.send('cd', { fin: false }); ws.send('ef', { fin: true }); return; }
      if (t === 'close-me') { ws.close(4001, 'bye'); return; }
      ws.send(data, { binary: isBinary });
    });
    ws.on('ping', (d) => log('PING ' + d.length));
    ws.on('pong', (d) => log('PONG ' + d.toString()));
    ws.on('close', (code, reason) => log('CLOSED ' + code + ' ' + reason.toString()));
    ws.on('error', (e) => log('ERROR ' + e.message));
  });
}

if (mode === 'client') client(Number(portArg), Number(capArg)).catch((e) => { log('FAIL ' + e.message); process.exit(1); });
else if (mode === 'server') server();
else { log('FAIL usage'); process.exit(64); }
