// A browser extension's side of the bridge, written apart from the program
// from the protocol alone: frames of a 32-bit little-endian length and JSON,
// X25519 pairing with the session key wrapped by HKDF-SHA256 and AES-256-GCM,
// the short code, and requests sealed with AES-256-GCM under the session key.
//
// Driven by JSON lines on stdin; reports JSON lines on stdout:
//   {"cmd":"connect","path":P}           -> {"event":"connected"} | {"event":"closed"}
//   {"cmd":"hello","ext":E,"clientNonce":B64?}  (a random nonce when absent; null leaves it out)
//   {"cmd":"pair","ext":E,"browser":B,"label":L,"pubkey":B64?}  -> {"event":"sas","sas":S} first
//   {"cmd":"request","req":{...}}        sealed under the session key
//   {"cmd":"replay"}                     the last enc frame again, byte for byte
//   {"cmd":"tamper"}                     the last enc frame with one cipher-text bit flipped
//   {"cmd":"raw","hex":H}                bytes as they are
//   {"cmd":"bench","count":N,"req":{...},"vary":[..]?}  -> {"event":"bench","count":N,"ms":T,"maxMs":M,"rss":[..]}
// Every frame received: {"event":"frame","frame":F,"inner":I?}; the end: {"event":"closed"}.
'use strict';
const crypto = require('crypto');
const net = require('net');
const readline = require('readline');

const SPKI_X25519 = Buffer.from('302a300506032b656e032100', 'hex');
let socket = null;
let buffer = Buffer.alloc(0);
let sessionKey = null;
let clientNonce = null;
let serverNonce = null;
let keyPair = null;
let lastEnc = null;
let waiters = [];

function out(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

function rawPublic(key) { return key.export({format: 'der', type: 'spki'}).subarray(12); }
function publicFromRaw(raw) {
  return crypto.createPublicKey({key: Buffer.concat([SPKI_X25519, raw]), format: 'der', type: 'spki'});
}

function frameOf(obj) {
  const body = Buffer.from(JSON.stringify(obj), 'utf8');
  const header = Buffer.alloc(4);
  header.writeUInt32LE(body.length, 0);
  return Buffer.concat([header, body]);
}

function seal(obj) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', sessionKey, nonce);
  const ct = Buffer.concat([cipher.update(Buffer.from(JSON.stringify(obj), 'utf8')), cipher.final(), cipher.getAuthTag()]);
  return {n: nonce.toString('base64'), ct: ct.toString('base64')};
}

function open(n, ct) {
  try {
    const data = Buffer.from(ct, 'base64');
    const decipher = crypto.createDecipheriv('aes-256-gcm', sessionKey, Buffer.from(n, 'base64'));
    decipher.setAuthTag(data.subarray(data.length - 16));
    return JSON.parse(Buffer.concat([decipher.update(data.subarray(0, data.length - 16)), decipher.final()]).toString('utf8'));
  } catch (e) {
    return {openError: String(e)};
  }
}

function unwrapSessionKey(wrapped) {
  const record = JSON.parse(Buffer.from(wrapped, 'base64').toString('utf8'));
  const eph = Buffer.from(record.ephPub, 'base64');
  const shared = crypto.diffieHellman({privateKey: keyPair.privateKey, publicKey: publicFromRaw(eph)});
  const suite = Buffer.from([(record.suite >> 8) & 0xff, record.suite & 0xff]);
  const info = Buffer.concat([Buffer.from('ostrel-kw-v3'), suite, eph, rawPublic(keyPair.publicKey)]);
  const key = Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.from('opal-wrap-tonic-q2'), info, 32));
  const data = Buffer.from(record.ct, 'base64');
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, Buffer.from(record.nonce, 'base64'));
  decipher.setAAD(suite);
  decipher.setAuthTag(data.subarray(data.length - 16));
  return Buffer.concat([decipher.update(data.subarray(0, data.length - 16)), decipher.final()]);
}

function sas(publicKey) {
  const digest = crypto.createHash('sha256')
                     .update(Buffer.concat([publicKey, clientNonce || Buffer.alloc(0), serverNonce]))
                     .digest();
  return [...digest.subarray(0, 6)].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

function onFrame(frame) {
  let inner;
  if (frame.op === 'hello_ack') serverNonce = Buffer.from(frame.serverNonce, 'base64');
  if (frame.op === 'pair_ack' && frame.status === 'accepted') sessionKey = unwrapSessionKey(frame.sessionKey);
  if (frame.op === 'enc' && sessionKey) inner = open(frame.n, frame.ct);
  const waiter = waiters.shift();
  if (waiter) waiter(frame, inner); else out(inner === undefined ? {event: 'frame', frame} : {event: 'frame', frame, inner});
}

function onData(chunk) {
  buffer = Buffer.concat([buffer, chunk]);
  while (buffer.length >= 4) {
    const length = buffer.readUInt32LE(0);
    if (buffer.length < 4 + length) break;
    const body = buffer.subarray(4, 4 + length);
    buffer = buffer.subarray(4 + length);
    onFrame(JSON.parse(body.toString('utf8')));
  }
}

function send(bytes) { socket.write(bytes); }

function nextFrame() { return new Promise((resolve) => waiters.push((frame, inner) => resolve({frame, inner}))); }

async function bench(command) {
  const rssBefore = process.memoryUsage().rss;
  const started = process.hrtime.bigint();
  let maxMs = 0;
  const vary = command.vary || [];
  for (let i = 0; i < command.count; i++) {
    const req = JSON.parse(JSON.stringify(vary.length ? vary[i % vary.length] : command.req));
    req.id = String(i + 1);
    const t0 = process.hrtime.bigint();
    const reply = nextFrame();
    const env = seal(req);
    send(frameOf({v: 1, op: 'enc', n: env.n, ct: env.ct}));
    const {inner} = await reply;
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    maxMs = Math.max(maxMs, ms);
    if (!inner || inner.id !== req.id) { out({event: 'bench_error', at: i, inner}); return; }
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  out({event: 'bench', count: command.count, ms, maxMs, rssBefore, rssAfter: process.memoryUsage().rss});
}

async function handle(command) {
  switch (command.cmd) {
    case 'connect':
      socket = net.createConnection(command.path);
      socket.on('connect', () => out({event: 'connected'}));
      socket.on('data', onData);
      socket.on('close', () => out({event: 'closed'}));
      socket.on('error', (e) => out({event: 'socket_error', error: String(e)}));
      break;
    case 'hello': {
      const frame = {v: 1, op: 'hello', ext: command.ext};
      if (command.clientNonce !== null) {
        clientNonce = command.clientNonce === undefined ? crypto.randomBytes(16) : Buffer.from(command.clientNonce, 'base64');
        frame.clientNonce = clientNonce.toString('base64');
      }
      send(frameOf(frame));
      break;
    }
    case 'pair': {
      keyPair = crypto.generateKeyPairSync('x25519');
      const pub = command.pubkey !== undefined ? Buffer.from(command.pubkey, 'base64') : rawPublic(keyPair.publicKey);
      if (serverNonce) out({event: 'sas', sas: sas(pub)});
      send(frameOf({v: 1, op: 'pair', ext: command.ext, browser: command.browser, label: command.label,
                    extPubkey: pub.toString('base64')}));
      break;
    }
    case 'request': {
      const env = seal(command.req);
      lastEnc = frameOf({v: 1, op: 'enc', n: env.n, ct: env.ct});
      send(lastEnc);
      break;
    }
    case 'replay':
      send(lastEnc);
      break;
    case 'tamper': {
      const frame = JSON.parse(lastEnc.subarray(4).toString('utf8'));
      const ct = Buffer.from(frame.ct, 'base64');
      ct[0] ^= 1;
      frame.ct = ct.toString('base64');
      send(frameOf(frame));
      break;
    }
    case 'raw':
      send(Buffer.from(command.hex, 'hex'));
      break;
    case 'bench':
      await bench(command);
      break;
    case 'quit':
      process.exit(0);
  }
}

const lines = readline.createInterface({input: process.stdin});
let queue = Promise.resolve();
lines.on('line', (line) => {
  if (!line.trim()) return;
  const command = JSON.parse(line);
  queue = queue.then(() => handle(command)).catch((e) => out({event: 'client_error', error: String(e)}));
});
lines.on('close', () => queue.then(() => process.exit(0)));
