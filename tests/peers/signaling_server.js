// A small signalling server for the tests, on the real socket.io v4 server.
// It relays the availability and sync-request events between the devices
// connected to it, pairs sessions by code and by accepted request, relays
// the WebRTC negotiation and the channel data between the two sides of a
// pair, and serves short-lived TURN credentials. Devices are known by the id
// they answer availability queries with, as on the real server.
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
// A server under load: the answers to the first sessions created are lost.
let sessionAnswersToDrop = Number(env.DROP_SESSION_CREATED || 0);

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
const sessions = new Map();          // code -> { socket, info }
let nextRequestId = 1;

const identityOf = (p) => ({ deviceId: p.deviceId, deviceName: p.deviceName, fingerprint: p.fingerprint, certificate: p.certificate });

function pair(a, aInfo, b, bInfo) {
  a.data.peer = b;
  b.data.peer = a;
  a.emit('peer_joined', { ...bInfo, role: 'peer' });
  b.emit('peer_joined', { ...aInfo, role: 'peer' });
}

// The leaving side's reason, when it gives one, reaches its peer.
function unpair(socket, tell, reason) {
  const peer = socket.data.peer;
  socket.data.peer = null;
  if (peer && peer.data.peer === socket) {
    peer.data.peer = null;
    if (tell) peer.emit('peer_disconnected', typeof reason === 'string' ? { reason } : {});
  }
}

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
    if (asker && asker.found) {
      if (!asker.found.includes(answer.deviceId)) asker.found.push(answer.deviceId);
      asker.socket.emit('check_availability_result', { availableDeviceIds: asker.found });
    } else if (asker) {
      asker.emit('check_availability_result', { requestId: answer.requestId, deviceId: answer.deviceId });
    }
  });

  // A session asks which of its trusted devices are online; every answer
  // so far goes back as one list.
  socket.on('check_availability', (query) => {
    if (!query || !Array.isArray(query.targetDeviceIds)) return;
    const requestId = `avail-${nextRequestId++}`;
    const found = [];
    availabilityAskers.set(key(requestId), { socket, found });
    socket.broadcast.emit('check_availability_query', { targetDeviceIds: query.targetDeviceIds, fingerprint: query.fingerprint, requestId });
  });

  socket.on('sync_request', (request) => {
    if (!request || typeof request !== 'object') return;
    const requestId = request.requestId !== undefined ? request.requestId : nextRequestId++;
    const target = deviceSockets.get(request.targetDeviceId);
    if (!target || !target.connected) {
      socket.emit('sync_request_failed', { requestId, reason: 'offline' });
      return;
    }
    syncRequesters.set(key(requestId), { requester: socket, target, info: identityOf(request) });
    const { targetDeviceId, ...forwarded } = request;
    target.emit('sync_request', {
      ...forwarded,
      requestId,
      requesterDeviceId: request.requesterDeviceId || request.deviceId,
      requesterDeviceName: request.requesterDeviceName || request.deviceName,
      requesterFingerprint: request.requesterFingerprint || request.fingerprint,
    });
  });

  socket.on('sync_request_accept', (answer) => {
    const pending = answer && syncRequesters.get(key(answer.requestId));
    if (!pending || pending.target !== socket) return;
    syncRequesters.delete(key(answer.requestId));
    pair(pending.requester, pending.info, socket, identityOf(answer));
  });

  socket.on('sync_request_cancel', (request) => {
    for (const [id, pending] of syncRequesters) {
      if (pending.requester !== socket) continue;
      if (request && request.requestId !== undefined && key(request.requestId) !== id) continue;
      syncRequesters.delete(id);
      pending.target.emit('sync_request_cancelled', { requestId: JSON.parse(id) });
    }
  });

  socket.on('create_session', (request) => {
    if (!request || typeof request.code !== 'string') return;
    sessions.set(request.code, { socket, info: identityOf(request) });
    if (sessionAnswersToDrop > 0) {
      sessionAnswersToDrop -= 1;
      return;
    }
    socket.emit('session_created', { code: env.SESSION_CREATED_CODE || request.code });
  });

  socket.on('join_session', (request) => {
    const session = request && sessions.get(request.code);
    if (!session || !session.socket.connected || session.socket === socket) {
      socket.emit('error', { message: 'Session not found' });
      return;
    }
    sessions.delete(request.code);
    pair(session.socket, session.info, socket, identityOf(request));
  });

  socket.on('cancel_session', () => {
    for (const [code, session] of sessions) if (session.socket === socket) sessions.delete(code);
  });

  for (const event of ['webrtc_offer', 'webrtc_answer', 'webrtc_ice_candidate', 'sync_relay_data']) {
    socket.on(event, (payload) => {
      if (socket.data.peer && socket.data.peer.connected) socket.data.peer.emit(event, payload);
    });
  }
  socket.on('peer_disconnected', (payload) => unpair(socket, true, payload && payload.reason));

  socket.on('sync_request_decline', (answer) => {
    const pending = answer && syncRequesters.get(key(answer.requestId));
    if (!pending || pending.target !== socket) return;
    const declined = { requestId: answer.requestId };
    if (answer.reason !== undefined) declined.reason = answer.reason;
    pending.requester.emit('sync_request_declined', declined);
  });

  // Tests that drive one side by hand let a request they received run out at
  // once, as the real server does after its timeout.
  socket.on('sync_request_expire', (answer) => {
    const pending = answer && syncRequesters.get(key(answer.requestId));
    if (!pending || pending.target !== socket) return;
    syncRequesters.delete(key(answer.requestId));
    pending.requester.emit('sync_request_expired', { requestId: answer.requestId });
  });

  // The asked device's program closes while the request waits: the asker
  // hears that the peer went, as from a server that reports it.
  socket.on('sync_request_leave', (answer) => {
    const pending = answer && syncRequesters.get(key(answer.requestId));
    if (!pending || pending.target !== socket) return;
    syncRequesters.delete(key(answer.requestId));
    pending.requester.emit('peer_disconnected', {});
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
    unpair(socket, true);
    for (const [code, session] of sessions) if (session.socket === socket) sessions.delete(code);
    for (const [id, s] of deviceSockets) if (s === socket) deviceSockets.delete(id);
  });
});

server.listen(Number(env.PORT || 0), env.HOST || '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
