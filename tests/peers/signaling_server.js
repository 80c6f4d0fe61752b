// A small signalling server for the tests, on the real socket.io v4 server.
// It relays the availability and sync-request events between the devices
// connected to it and serves short-lived TURN credentials. Devices are known
// by the id they answer availability queries with, as on the real server.
//
//   PORT (default 0: any free port), HOST (default 127.0.0.1)
//   TLS_KEY, TLS_CERT: PEM files; the server then speaks https/wss
//   PING_INTERVAL_MS, PING_TIMEOUT_MS: Engine.IO heartbeat
//   TURN_SECRET: the REST secret the TURN credentials are made with
// Prints "listening <port>" once it accepts connections.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const crypto = require('crypto');
const { Server } = require('socket.io');

const env = process.env;
const turnSecret = env.TURN_SECRET || 'test-turn-secret';

function turnCredentials(res) {
  const username = `${Math.floor(Date.now() / 1000) + 3600}:ostrel`;
  const credential = crypto.createHmac('sha1', turnSecret).update(username).digest('base64');
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ username, credential, ttl: 3600 }));
}

function onRequest(req, res) {
  if (req.method === 'GET' && req.url === '/api/turn-credentials') return turnCredentials(res);
  if (req.url.startsWith('/socket.io/')) return;  // socket.io answers these
  res.writeHead(404);
  res.end();
}

const server = env.TLS_KEY
  ? https.createServer({ key: fs.readFileSync(env.TLS_KEY), cert: fs.readFileSync(env.TLS_CERT) }, onRequest)
  : http.createServer(onRequest);

const io = new Server(server, {
  pingInterval: Number(env.PING_INTERVAL_MS || 25000),
  pingTimeout: Number(env.PING_TIMEOUT_MS || 20000),
});

const deviceSockets = new Map();     // device id -> socket
const availabilityAskers = new Map(); // request id text -> socket
const syncRequesters = new Map();    // request id text -> { requester, target }
const key = (id) => JSON.stringify(id);

io.on('connection', (socket) => {
  socket.on('check_availability_query', (query) => {
    if (!query || typeof query !== 'object') return;
    availabilityAskers.set(key(query.requestId), socket);
    socket.broadcast.emit('check_availability_query', query);
  });

  socket.on('check_availability_response', (answer) => {
    if (!answer || typeof answer.deviceId !== 'string') return;
    deviceSockets.set(answer.deviceId, socket);
    const asker = availabilityAskers.get(key(answer.requestId));
    if (asker) asker.emit('check_availability_result', { requestId: answer.requestId, deviceId: answer.deviceId });
  });

  socket.on('sync_request', (request) => {
    if (!request || typeof request !== 'object') return;
    const target = deviceSockets.get(request.targetDeviceId);
    if (!target || !target.connected) {
      socket.emit('sync_request_failed', { requestId: request.requestId, reason: 'offline' });
      return;
    }
    syncRequesters.set(key(request.requestId), { requester: socket, target });
    const { targetDeviceId, ...forwarded } = request;
    target.emit('sync_request', forwarded);
  });

  socket.on('sync_request_cancel', (request) => {
    const pending = request && syncRequesters.get(key(request.requestId));
    if (pending && pending.requester === socket) pending.target.emit('sync_request_cancelled', { requestId: request.requestId });
  });

  socket.on('sync_request_decline', (answer) => {
    const pending = answer && syncRequesters.get(key(answer.requestId));
    if (!pending || pending.target !== socket) return;
    const declined = { requestId: answer.requestId };
    if (answer.reason !== undefined) declined.reason = answer.reason;
    pending.requester.emit('sync_request_declined', declined);
  });

  // Tests that drive one side by hand name its device directly.
  socket.on('register_device', (device, ack) => {
    if (device && typeof device.deviceId === 'string') deviceSockets.set(device.deviceId, socket);
    if (typeof ack === 'function') ack(true);
  });

  // Protocol checks of the client: acknowledgements both ways, server-side disconnects.
  socket.on('echo', (...args) => {
    const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
    if (ack) ack(...args);
    else socket.emit('echoed', ...args);
  });
  socket.on('ask_me', (question) => {
    socket.emit('question', question, (...answer) => socket.emit('answered', ...answer));
  });
  socket.on('drop_me', () => socket.disconnect(true));

  socket.on('disconnect', () => {
    for (const [id, s] of deviceSockets) if (s === socket) deviceSockets.delete(id);
  });
});

server.listen(Number(env.PORT || 0), env.HOST || '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
