// The real window under Xvfb: the page comes from the asset table, calls reach the back end
// through the keyed bridge, and the page can connect nowhere else.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { scratchHome, startKlarix, stopKlarix } from './webdriver.mjs';

let home;
let app;

// A stand-in system browser: a desktop entry for the web and mail schemes whose program records
// the address it was given.
function installLinkRecorder(env) {
  const record = path.join(env.HOME, 'opened.txt');
  const script = path.join(env.HOME, 'record-link.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = path.join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(path.join(apps, 'link-recorder.desktop'), `[Desktop Entry]
Type=Application
Name=Link recorder
Exec=${script} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
NoDisplay=true
`);
  writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'), `[Default Applications]
x-scheme-handler/http=link-recorder.desktop
x-scheme-handler/https=link-recorder.desktop
x-scheme-handler/mailto=link-recorder.desktop
x-scheme-handler/tel=link-recorder.desktop
`);
  return record;
}

let linkRecord;

before(async () => {
  home = scratchHome('window');
  linkRecord = installLinkRecorder(home.env);
  app = await startKlarix(home.env);
});

after(async () => {
  await stopKlarix(app);
  home?.remove();
});

test('the page is served from the asset table with its policy', async () => {
  assert.equal(await app.cmd('GET', '/title'), 'Klarix');
  assert.equal(await app.cmd('GET', '/url'), 'app://localhost/index.html');
  const assets = await app.run(`return [...document.querySelectorAll('script[src], link[rel=stylesheet]')]
      .map((e) => new URL(e.src || e.href).pathname)`);
  assert.ok(assets.some((p) => /^\/assets\/index-[\w-]+\.js$/.test(p)), assets.join());
  assert.ok(assets.some((p) => /^\/assets\/style-[\w-]+\.css$/.test(p)), assets.join());
  // The style sheet is parsed, not just fetched (WebKit drops one served with a wrong type).
  const rules = await app.run(`return [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0)`);
  assert.ok(rules > 0, `style rules: ${rules}`);
  // Any path that is not in the table shows the start page.
  await app.cmd('POST', '/url', { url: 'app://localhost/no/such/page' });
  await app.waitFor('[data-testid="tab-cleaner"]');
  await app.cmd('POST', '/url', { url: 'app://localhost/index.html' });
  await app.waitFor('[data-testid="tab-cleaner"]');
});

test('the top bar shows the brand, four tabs and when the last scan ran', async () => {
  const labels = [];
  for (const id of ['cleaner', 'optimization', 'utilities', 'account'])
    labels.push((await app.text(`[data-testid="tab-${id}"]`)).trim());
  assert.deepEqual(labels, ['Dashboard', 'Optimization', 'Utilities & Privacy', 'Account']);
  const bar = await app.run(`return document.body.innerText`);
  assert.match(bar, /Klarix/);
  // Nothing claims protection: the pill says when the last scan ran (none in a new home).
  assert.doesNotMatch(bar, /Protected/);
  assert.equal((await app.text('[data-testid="status-pill"]')).trim(), 'Not scanned yet');
  await app.screenshot('window-dashboard');
});

test('commands reach the back end through the bridge', async () => {
  const info = await app.exec(`return await window.__KLARIX_BRIDGE__.invoke('app_info', {})`);
  assert.deepEqual(info, { version: '0.1.0', platform: 'linux' });
  const unknown = await app.exec(`try { await window.__KLARIX_BRIDGE__.invoke('App_info', {}); return 'resolved'; }
      catch (e) { return e; }`);
  assert.equal(unknown, 'Command App_info not found');
  // The Account screen shows the version line from app_info.
  await app.click('[data-testid="tab-account"]');
  await app.until(`return document.body.innerText.includes('0.1.0')`);
  await app.screenshot('window-account');
});

test('a bridge call without the key is refused', async () => {
  for (const message of [
    `{ op: 'invoke', cmd: 'app_info', args: {} }`,
    `{ key: 'AAAAAAAAAAAAAAAAAAAA', op: 'invoke', cmd: 'app_info', args: {} }`,
  ]) {
    const reply = await app.exec(`return await window.webkit.messageHandlers.klarix.postMessage(${message})`);
    assert.deepEqual(reply, { ok: false, value: 'bridge call refused: missing or wrong key' });
  }
});

test('the page can fetch from no other origin', async () => {
  let requests = 0;
  const server = createServer((req, res) => {
    requests++;
    res.setHeader('access-control-allow-origin', '*');
    res.end('hello');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  try {
    const outcome = await app.exec(`try { await fetch('http://127.0.0.1:${port}/x'); return 'fetched'; }
        catch (e) { return 'refused'; }`);
    assert.equal(outcome, 'refused');
    assert.equal(requests, 0);
  } finally {
    server.close();
  }
});

test('the window opens at 980 × 680 and keeps its minimum size', async () => {
  const rect = await app.cmd('GET', '/window/rect');
  assert.equal(rect.width, 980);
  assert.equal(rect.height, 680);
  const small = await app.resize(500, 400);
  assert.equal(small.width, 820);
  assert.equal(small.height, 560);
  await app.resize(980, 680);
});

async function clickWith(element, keys) {
  const modifiers = { ctrl: '\uE009', shift: '\uE008' };
  const down = keys.map((k) => ({ type: 'keyDown', value: modifiers[k] }));
  const up = keys.map((k) => ({ type: 'keyUp', value: modifiers[k] }));
  await app.cmd('POST', '/actions', {
    actions: [
      { type: 'key', id: 'keyboard', actions: [...down, { type: 'pause', duration: 0 },
        { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, ...up] },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pause', duration: 0 },
        { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': element }, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] },
    ],
  });
  await app.cmd('DELETE', '/actions');
}

async function addLink(id, href, target) {
  await app.run(`const a = document.createElement('a');
    a.id = arguments[0]; a.href = arguments[1]; a.textContent = 'link ' + arguments[0];
    if (arguments[2]) a.target = arguments[2];
    a.style = 'position:fixed;left:10px;top:' + (100 + document.querySelectorAll('a[id^=lnk]').length * 40) + 'px;z-index:9999;font-size:20px;background:#fff';
    document.body.append(a);`, id, href, target ?? null);
  return app.find(`#${id}`);
}

async function opened() {
  await sleep(700);
  return existsSync(linkRecord) ? readFileSync(linkRecord, 'utf8').trim().split('\n') : [];
}

test('external links go to the system handler, the window stays on its page', async () => {
  await app.cmd('POST', '/url', { url: 'app://localhost/index.html' });
  await app.waitFor('[data-testid="tab-cleaner"]');
  const ctrl = await addLink('lnk1', 'https://example.com/a?x=1&y=2');
  await clickWith(ctrl, ['ctrl']);
  const blank = await addLink('lnk2', 'mailto:someone@example.com', '_blank');
  await clickWith(blank, []);
  const shift = await addLink('lnk3', 'tel:+441234567', null);
  await clickWith(shift, ['shift']);
  assert.deepEqual(await opened(),
    ['https://example.com/a?x=1&y=2', 'mailto:someone@example.com', 'tel:+441234567']);
  assert.equal(await app.cmd('GET', '/url'), 'app://localhost/index.html');

  // A link the page cancelled, and a non-web link in a new window, are left alone.
  const cancelled = await addLink('lnk4', 'https://example.com/cancelled', '_blank');
  await app.run(`document.getElementById('lnk4').addEventListener('click', (e) => e.preventDefault())`);
  await clickWith(cancelled, []);
  assert.equal((await opened()).length, 3);
});

test('a plain click on a link without a target navigates the window', async () => {
  const plain = await addLink('lnk5', 'app://localhost/index.html?second');
  await clickWith(plain, []);
  await app.until(`return location.search === '?second'`);
  assert.equal((await opened()).length, 3);
});
