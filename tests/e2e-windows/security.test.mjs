// klarix.exe under Wine, asked directly from Node: what it serves, and what it refuses.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { brotliDecompressSync } from 'node:zlib';

import { scratch, startHost, windowsPath } from './host.mjs';

let host;
let dir;
let stream;

/** Opens the keyed event stream, as the page does; resolves with its first frame. */
function openStream() {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: host.port, path: '/events',
      headers: { 'X-Klarix-Key': host.key } }, (res) => {
      res.setEncoding('utf8');
      res.once('data', (first) => resolve({ res, req, first, status: res.statusCode, type: res.headers['content-type'] }));
    });
    req.on('error', reject);
    req.end();
  });
}

before(async () => {
  dir = scratch('security');
  host = await startHost();
  // The host lives while a page is connected.
  stream = await openStream();
});

after(async () => {
  stream?.req.destroy();
  await host?.close();
  dir?.remove();
});

/** One raw request; headers are sent exactly as given (Host included). */
function send({ method = 'GET', target = '/', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port: host.port, method, path: target, setHost: false,
        headers: { Host: `127.0.0.1:${host.port}`, ...headers } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      });
    req.on('error', reject);
    req.end(body);
  });
}

const bridge = (headers, cmd = 'app_info', args = {}) =>
  send({ method: 'POST', target: '/bridge', headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify({ cmd, args }) });

test('the page is served brotli-compressed with its policy and no CORS headers', async () => {
  const res = await send({ target: '/index.html', headers: { 'Accept-Encoding': 'gzip, deflate, br, zstd' } });
  assert.equal(res.status, 200);
  assert.equal(res.headers['content-encoding'], 'br');
  assert.equal(res.headers['content-type'], 'text/html; charset=utf-8');
  assert.equal(res.headers['content-security-policy'],
    `default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ${host.origin};`);
  const html = brotliDecompressSync(res.body).toString();
  assert.match(html, /<script[^>]+src="\/assets\/index-[\w-]+\.js"/);
  assert.equal(Object.keys(res.headers).filter((h) => h.startsWith('access-control-')).length, 0);

  // The script: its own type, no page policy, and any unknown path shows the start page.
  const script = html.match(/src="(\/assets\/index-[\w-]+\.js)"/)[1];
  const js = await send({ target: script, headers: { 'Accept-Encoding': 'br' } });
  assert.equal(js.headers['content-type'], 'text/javascript; charset=utf-8');
  assert.equal(js.headers['content-security-policy'], undefined);
  assert.ok(brotliDecompressSync(js.body).length > 1000);
  const other = await send({ target: '/no/such/page', headers: { 'Accept-Encoding': 'br' } });
  assert.equal(brotliDecompressSync(other.body).toString(), html);
});

test('a client that does not accept br is told so', async () => {
  const res = await send({ target: '/index.html', headers: { 'Accept-Encoding': 'gzip' } });
  assert.equal(res.status, 406);
  assert.match(res.body.toString(), /brotli/);
});

test('a keyed bridge call reaches the back end', async () => {
  const res = await bridge({ 'X-Klarix-Key': host.key, Origin: host.origin });
  assert.equal(res.status, 200);
  const reply = JSON.parse(res.body.toString());
  assert.deepEqual({ ok: reply.ok, value: reply.value }, { ok: true, value: { version: '0.1.0', platform: 'windows' } });
  assert.equal(res.headers['access-control-allow-origin'], undefined);
  const unknown = JSON.parse((await bridge({ 'X-Klarix-Key': host.key }, 'App_info')).body.toString());
  assert.deepEqual({ ok: unknown.ok, value: unknown.value }, { ok: false, value: 'Command App_info not found' });
});

test('bridge and event requests without the key, for another host or from another origin are refused and run nothing', async () => {
  const victim = path.join(dir.dir, 'keep-me.txt');
  writeFileSync(victim, 'still here');
  const refused = [
    ['no key', {}],
    ['a wrong key', { 'X-Klarix-Key': 'AAAAAAAAAAAAAAAAAAAA' }],
    ['a key with a different case', { 'X-Klarix-Key': host.key.toUpperCase() === host.key ? host.key.toLowerCase() : host.key.toUpperCase() }],
    ['a rebinding host', { 'X-Klarix-Key': host.key, Host: 'attacker.example' }],
    ['localhost by name', { 'X-Klarix-Key': host.key, Host: `localhost:${host.port}` }],
    ['a foreign origin', { 'X-Klarix-Key': host.key, Origin: 'http://attacker.example' }],
    ['an opaque origin', { 'X-Klarix-Key': host.key, Origin: 'null' }],
  ];
  for (const [why, headers] of refused) {
    const res = await bridge(headers, 'shred_file', { path: windowsPath(victim) });
    assert.equal(res.status, 403, why);
    assert.equal(res.headers['access-control-allow-origin'], undefined, why);
    const events = await send({ target: '/events', headers });
    assert.equal(events.status, 403, why);
  }
  // A preflight gets no permission either.
  const preflight = await send({ method: 'OPTIONS', target: '/bridge',
    headers: { Origin: 'http://attacker.example', 'Access-Control-Request-Method': 'POST' } });
  assert.equal(preflight.status, 403);
  assert.equal(preflight.headers['access-control-allow-origin'], undefined);
  // Assets need no key, but still our own host name.
  assert.equal((await send({ target: '/index.html', headers: { Host: 'attacker.example', 'Accept-Encoding': 'br' } })).status, 403);
  assert.ok(existsSync(victim));
  assert.equal(readFileSync(victim, 'utf8'), 'still here');
});

test('a body over the limit is answered 413, and arguments that are not an object are refused', async () => {
  // Only the announced length is sent: the host answers from the headers, before any body.
  const big = await send({ method: 'POST', target: '/bridge',
    headers: { 'Content-Type': 'application/json', 'X-Klarix-Key': host.key, 'Content-Length': String(2 << 20) } });
  assert.equal(big.status, 413);
  assert.equal(big.body.toString(), 'request body too large');

  const victim = path.join(dir.dir, 'args-victim.txt');
  writeFileSync(victim, 'still here');
  for (const args of [[windowsPath(victim)], 5, null, 'text']) {
    const res = await bridge({ 'X-Klarix-Key': host.key }, 'shred_file', args);
    assert.equal(res.status, 200);
    const reply = JSON.parse(res.body.toString());
    assert.deepEqual({ ok: reply.ok, value: reply.value },
      { ok: false, value: 'invalid args for command `shred_file`: the arguments must be one JSON object' }, JSON.stringify(args));
  }
  assert.equal(readFileSync(victim, 'utf8'), 'still here');
});

test('the key is printed once, by the test-only switch, and nowhere else', () => {
  const { stdout, stderr } = host.output();
  assert.equal(stdout, `${host.url}\n`);
  assert.ok(!stderr.includes(host.key) && !stderr.includes(host.encodedKey));
  assert.match(host.url, new RegExp(`^http://127\\.0\\.0\\.1:${host.port}/index\\.html#key=[\\w.~%-]+$`));
  assert.equal(host.key.length, 20);
});

test('the event stream opens with the count of earlier events, and its end ends the host', async () => {
  assert.equal(stream.status, 200);
  assert.equal(stream.type, 'text/event-stream');
  assert.match(stream.first, /^id: \d+\n\n$/);
  stream.req.destroy();
  const started = Date.now();
  const code = await Promise.race([host.exited, new Promise((r) => setTimeout(() => r('still running'), 30_000))]);
  assert.equal(code, 0);
  // Not at once: a reload gets its few seconds to reconnect.
  assert.ok(Date.now() - started >= 3000, `ended after ${Date.now() - started} ms`);
});
