// The reference for ws_echo_bench: node's ws package echoing every message on an ephemeral port.
'use strict';
const WebSocket = require('ws');
const wss = new WebSocket.Server({ host: '127.0.0.1', port: 0, perMessageDeflate: false, clientTracking: false });
wss.on('listening', () => process.stdout.write('PORT ' + wss.address().port + '\n'));
wss.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
  ws.on('error', () => {});
});
process.stdin.on('end', () => process.exit(0));  // ends with the benchmark
process.stdin.resume();
