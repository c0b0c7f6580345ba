// The reference for ws_echo_bench: node's ws package echoing every message on an ephemeral port, in a
// cluster of as many workers as the first argument says (in a cluster, every worker's listen on port 0
// gets the same port).
'use strict';
const cluster = require('cluster');
const workers = Math.max(1, parseInt(process.argv[2] || '1', 10));
if (cluster.isPrimary) {
  const ports = [];
  for (let i = 0; i < workers; ++i) {
    cluster.fork().on('message', (port) => {
      ports.push(port);
      if (ports.length === workers) process.stdout.write((ports.every((p) => p === ports[0]) ? 'PORT ' + ports[0] : 'PORTS DIFFER') + '\n');
    });
  }
  process.stdin.on('end', () => {  // ends with the benchmark
    for (const id in cluster.workers) cluster.workers[id].kill();
    process.exit(0);
  });
  process.stdin.resume();
} else {
  const WebSocket = require('ws');
  const wss = new WebSocket.Server({ host: '127.0.0.1', port: 0, perMessageDeflate: false, clientTracking: false });
  wss.on('listening', () => process.send(wss.address().port));
  wss.on('connection', (ws) => {
    ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
    ws.on('error', () => {});
  });
}
