// s3rver on loopback behind a front that checks every request's AWS
// Signature Version 4 on its own (node's crypto only, independent of the
// program's signer), the way Amazon does: every header named in
// SignedHeaders must be in the request, the signature is computed over the
// headers as received, and every x-amz-* header sent must be signed. s3rver
// itself checks no signatures. Prints "listening <front port>" once both
// listen. A request that fails the check gets 403 and never reaches s3rver.
//
// Control lines on standard input, each answered by one line on standard output:
//   fail <status> <count> [<pattern>]  answer the next <count> signed requests
//                                      (those whose "<method> <path>" matches
//                                      the regular expression) with <status>
//   stall <count> [<pattern>]          never answer the next <count> such requests
//   stats                              "connections <accepted> requests <received>"
'use strict';
const crypto = require('crypto');
const http = require('http');
const os = require('os');
const fs = require('fs');
const path = require('path');
const S3rver = require('s3rver');

const ACCESS_KEY = process.env.S3_ACCESS_KEY || 'S3RVER';
const SECRET_KEY = process.env.S3_SECRET_KEY || 'S3RVER';
const BUCKET = process.env.S3_BUCKET || 'vault-bucket';
const dir = process.env.S3_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 's3rver-'));

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();
// RFC 3986: unreserved characters stay, everything else is %XX in upper case.
const encode = (text) =>
  encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());

function canonicalQuery(raw) {
  if (!raw) return '';
  return raw.split('&').filter((p) => p.length).map((pair) => {
    const at = pair.indexOf('=');
    const name = decodeURIComponent(at < 0 ? pair : pair.slice(0, at));
    const value = decodeURIComponent(at < 0 ? '' : pair.slice(at + 1));
    return [encode(name), encode(value)];
  }).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([n, v]) => n + '=' + v).join('&');
}

// The values of one header as received, in order (node would join some with
// ", " and drop others), each trimmed with inner runs of blanks folded.
function receivedHeaders(req) {
  const values = new Map();
  for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) {
    const name = req.rawHeaders[i].toLowerCase();
    if (!values.has(name)) values.set(name, []);
    values.get(name).push(req.rawHeaders[i + 1].trim().replace(/\s+/g, ' '));
  }
  return values;
}

const SKEW_MS = 15 * 60 * 1000;

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text);
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : NaN;
}

// null when the request is signed as Amazon checks it; otherwise [code, reason].
function verify(req, body) {
  const auth = req.headers['authorization'] || '';
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return ['AccessDenied', 'no SigV4 authorization'];
  const [, accessKey, date, region, signedHeaders, signature] = m;
  if (accessKey !== ACCESS_KEY) return ['InvalidAccessKeyId', 'unknown access key'];
  const signed = signedHeaders.split(';');
  const sorted = [...signed].sort();
  if (signed.some((h, i) => h !== sorted[i] || h !== h.toLowerCase() || !h.length || h === signed[i - 1]))
    return ['SignatureDoesNotMatch', 'SignedHeaders not lower-case, sorted and distinct'];
  for (const needed of ['host', 'x-amz-date', 'x-amz-content-sha256'])
    if (!signed.includes(needed)) return ['AccessDenied', 'header not signed: ' + needed];
  const received = receivedHeaders(req);
  // A name the signer listed but did not send cannot be checked: Amazon refuses it.
  for (const name of signed)
    if (!received.has(name)) return ['SignatureDoesNotMatch', 'signed header not in the request: ' + name];
  for (const name of received.keys())
    if (name.startsWith('x-amz-') && !signed.includes(name))
      return ['AccessDenied', 'There were headers present in the request which were not signed: ' + name];
  const payloadHash = received.get('x-amz-content-sha256').join(',');
  if (payloadHash !== sha256(body)) return ['XAmzContentSHA256Mismatch', 'payload hash does not match the body'];
  const amzDate = received.get('x-amz-date').join(',');
  if (!amzDate.startsWith(date)) return ['SignatureDoesNotMatch', 'date mismatch'];
  const when = parseAmzDate(amzDate);
  if (!(Math.abs(Date.now() - when) <= SKEW_MS)) return ['RequestTimeTooSkewed', 'request time too skewed'];
  const at = req.url.indexOf('?');
  const uriPath = at < 0 ? req.url : req.url.slice(0, at);
  const query = at < 0 ? '' : req.url.slice(at + 1);
  // The path as sent must already be the canonical encoding of each segment.
  const canonicalPath = uriPath.split('/').map((s) => encode(decodeURIComponent(s))).join('/');
  if (canonicalPath !== uriPath) return ['SignatureDoesNotMatch', 'path not canonically encoded'];
  const headers = signed.map((h) => h + ':' + received.get(h).join(',')).join('\n');
  const canonical = [req.method, canonicalPath, canonicalQuery(query), headers + '\n', signedHeaders, payloadHash].join('\n');
  const scope = `${date}/${region}/s3/aws4_request`;
  const toSign = ['AWS4-HMAC-SHA256', amzDate, scope, sha256(canonical)].join('\n');
  let key = hmac('AWS4' + SECRET_KEY, date);
  key = hmac(key, region);
  key = hmac(key, 's3');
  key = hmac(key, 'aws4_request');
  const expected = crypto.createHmac('sha256', key).update(toSign).digest('hex');
  return crypto.timingSafeEqual(Buffer.from(expected), Buffer.from(signature))
    ? null : ['SignatureDoesNotMatch', 'signature mismatch'];
}

const unescapeXml = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
  .replace(/&apos;/g, "'").replace(/&amp;/g, '&');

// s3rver fails a multi-object delete of more than one key (500), so the front
// checks the request as S3 does (Content-MD5 required and matching) and
// deletes the keys one by one.
let backPort = 0;
let connections = 0;
let requests = 0;
const failures = { status: 503, count: 0, pattern: null };
const stalls = { count: 0, pattern: null };
function deleteObjects(req, body, res) {
  const md5 = crypto.createHash('md5').update(body).digest('base64');
  if (req.headers['content-md5'] !== md5) {
    res.writeHead(400, { 'Content-Type': 'application/xml' });
    res.end('<?xml version="1.0" encoding="UTF-8"?><Error><Code>InvalidDigest</Code><Message>Content-MD5</Message></Error>');
    return;
  }
  const bucket = req.url.split('?')[0];
  const keys = [...body.toString('utf8').matchAll(/<Key>([\s\S]*?)<\/Key>/g)].map((m) => unescapeXml(m[1]));
  if (keys.length > 1000) {
    res.writeHead(400, { 'Content-Type': 'application/xml' });
    res.end('<?xml version="1.0" encoding="UTF-8"?><Error><Code>MalformedXML</Code><Message>more than 1000 keys</Message></Error>');
    return;
  }
  const next = (i) => {
    if (i === keys.length) {
      res.writeHead(200, { 'Content-Type': 'application/xml' });
      res.end('<?xml version="1.0" encoding="UTF-8"?><DeleteResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"></DeleteResult>');
      return;
    }
    const path = bucket + '/' + keys[i].split('/').map(encode).join('/');
    const one = http.request({ host: '127.0.0.1', port: backPort, method: 'DELETE', path }, (answer) => {
      answer.resume();
      answer.on('end', () => next(i + 1));
    });
    one.on('error', () => { res.writeHead(502); res.end(); });
    one.end();
  };
  next(0);
}

(async () => {
  const server = new S3rver({ port: 0, address: '127.0.0.1', silent: true, directory: dir,
                              configureBuckets: BUCKET ? [{ name: BUCKET }] : [] });
  ({ port: backPort } = await server.run());
  const front = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      requests += 1;
      const refusal = verify(req, body);
      if (refusal) {
        const [code, reason] = refusal;
        process.stderr.write('refused: ' + reason + ' ' + req.method + ' ' + req.url + '\n');
        res.writeHead(code === 'XAmzContentSHA256Mismatch' ? 400 : 403, { 'Content-Type': 'application/xml' });
        res.end('<?xml version="1.0" encoding="UTF-8"?><Error><Code>' + code + '</Code><Message>' +
                reason + '</Message></Error>');
        return;
      }
      const line = req.method + ' ' + req.url.split('?')[0];
      if (stalls.count > 0 && (!stalls.pattern || stalls.pattern.test(line))) {
        stalls.count -= 1;
        return;  // the connection stays open, unanswered
      }
      if (failures.count > 0 && (!failures.pattern || failures.pattern.test(line))) {
        failures.count -= 1;
        res.writeHead(failures.status, { 'Content-Type': 'application/xml' });
        res.end('<?xml version="1.0" encoding="UTF-8"?><Error><Code>' +
                (failures.status === 503 ? 'SlowDown' : 'InternalError') + '</Code><Message>injected</Message></Error>');
        return;
      }
      if (req.method === 'POST' && /[?&]delete(=|&|$)/.test(req.url)) {
        deleteObjects(req, body, res);
        return;
      }
      const forward = http.request({ host: '127.0.0.1', port: backPort, method: req.method, path: req.url,
                                     headers: req.headers }, (answer) => {
        if (answer.statusCode >= 500) process.stderr.write('s3rver ' + answer.statusCode + ': ' + req.method + ' ' + req.url + '\n');
        res.writeHead(answer.statusCode, answer.statusMessage, answer.headers);
        answer.pipe(res);
      });
      forward.on('error', () => { res.writeHead(502); res.end(); });
      forward.end(body);
    });
  });
  front.on('connection', () => { connections += 1; });
  // Idle connections stay open between the slow steps of a sanitizer build.
  front.keepAliveTimeout = 120000;
  front.listen(Number(process.env.PORT || 0), '127.0.0.1', () => {
    process.stdout.write('listening ' + front.address().port + '\n');
  });
  require('readline').createInterface({ input: process.stdin }).on('line', (text) => {
    const [command, ...args] = text.trim().split(/\s+/);
    if (command === 'fail') {
      failures.status = Number(args[0]);
      failures.count = Number(args[1]);
      failures.pattern = args[2] ? new RegExp(args[2]) : null;
      process.stdout.write('ok\n');
    } else if (command === 'stall') {
      stalls.count = Number(args[0]);
      stalls.pattern = args[1] ? new RegExp(args[1]) : null;
      process.stdout.write('ok\n');
    } else if (command === 'stats') {
      process.stdout.write(`connections ${connections} requests ${requests}\n`);
    } else {
      process.stdout.write('unknown command\n');
    }
  });
})().catch((e) => { console.error(e); process.exit(1); });
