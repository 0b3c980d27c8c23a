// The real window under Xvfb: the page comes from the asset table, calls reach the back end
// through the keyed bridge, and the page can connect nowhere else.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';

import { scratchHome, startKlarix } from './webdriver.mjs';

let home;
let app;

before(async () => {
  home = scratchHome('window');
  app = await startKlarix(home.env);
});

after(async () => {
  await app?.close();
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

test('the top bar shows the brand, four tabs and the status pill', async () => {
  const labels = [];
  for (const id of ['cleaner', 'optimization', 'utilities', 'account'])
    labels.push((await app.text(`[data-testid="tab-${id}"]`)).trim());
  assert.deepEqual(labels, ['Dashboard', 'Optimization', 'Utilities & Privacy', 'Account']);
  const bar = await app.run(`return document.body.innerText`);
  assert.match(bar, /Klarix/);
  assert.match(bar, /Protected/);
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
  const small = await app.cmd('POST', '/window/rect', { width: 500, height: 400 });
  assert.equal(small.width, 820);
  assert.equal(small.height, 560);
  await app.cmd('POST', '/window/rect', { width: 980, height: 680 });
});
