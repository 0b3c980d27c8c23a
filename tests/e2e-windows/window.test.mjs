// The Windows window: the page served by klarix.exe under Wine, shown and driven in Chromium
// (the engine of the Edge app window), running the flows that apply on Windows.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { userInfo } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { chromiumOptions, scratch, screenshotDir, startHost, windowsPath, wineRoot } from './host.mjs';

let host;
let browser;
let page;
let dir;
const requests = [];

const byId = (id) => `[data-testid="${id}"]`;

// A browser cache in the prefix's LocalAppData for the scan to find and the clean to remove.
const chromeCache = path.join(wineRoot, 'prefix/drive_c/users', userInfo().username,
  'AppData/Local/Google/Chrome/User Data/Default/Cache');

async function screenshot(name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

before(async () => {
  dir = scratch('window');
  host = await startHost();
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 980, height: 680 } });
  page.on('request', (r) => requests.push({ url: r.url(), headers: r.headers() }));
  page.on('dialog', (d) => d.accept());
  await page.goto(host.url);
  await page.waitForSelector(byId('tab-cleaner'));
});

after(async () => {
  await browser?.close();
  await host?.close();
  dir?.remove();
  rmSync(path.dirname(chromeCache), { recursive: true, force: true });
});

test('the page comes up, and the key leaves the address bar', async () => {
  assert.equal(await page.title(), 'Klarix');
  assert.equal(page.url(), `${host.origin}/index.html`);
  const rules = await page.evaluate(() => [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0));
  assert.ok(rules > 0, `style rules: ${rules}`);
  const labels = [];
  for (const id of ['cleaner', 'optimization', 'utilities', 'account'])
    labels.push((await page.textContent(byId(`tab-${id}`))).trim());
  assert.deepEqual(labels, ['Dashboard', 'Optimization', 'Utilities & Privacy', 'Account']);
  await page.waitForSelector(byId('dashboard'));
  assert.equal((await page.textContent(byId('status-pill'))).trim(), 'Not scanned yet');
  await screenshot('windows-dashboard');
});

test('the account screen shows the Windows back end', async () => {
  await page.click(byId('tab-account'));
  await page.waitForFunction(() => document.querySelector('[data-testid="version-line"]')?.textContent.includes('windows'));
  assert.match(await page.textContent(byId('version-line')), /Klarix v0\.1\.0 · windows/);
  await screenshot('windows-account');
});

test('a scan shows live progress and then its results', async () => {
  mkdirSync(chromeCache, { recursive: true });
  for (let i = 0; i < 20; i++) writeFileSync(path.join(chromeCache, `f_${i}`), Buffer.alloc(10_000, i));
  await page.click(byId('tab-cleaner'));
  await page.waitForSelector(byId('dashboard-clean'));
  // Record every area line the scanning view shows: "Checking <area>" with an area's own name
  // appears only from events (before the first one it says "Checking the first areas").
  await page.evaluate(() => {
    window.__titles = [];
    new MutationObserver(() => {
      const title = document.querySelector('[data-testid="scanning-view-area"]')?.textContent;
      if (title && window.__titles.at(-1) !== title) window.__titles.push(title);
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.click(byId('dashboard-clean'));
  await page.waitForSelector(`${byId('results-view')}, ${byId('error-banner')}`, { timeout: 120_000 });
  assert.equal(await page.$(byId('error-banner')), null, await page.textContent('body'));
  const titles = await page.evaluate(() => window.__titles);
  assert.ok(titles.some((t) => /^Checking [A-Z]/.test(t)), `area lines: ${JSON.stringify(titles)}`);
  assert.match(await page.textContent(byId('results-total')), /\d/);
  assert.ok(await page.$(byId('category-chrome')), await page.textContent(byId('results-view')));
  await screenshot('windows-scan-results');
});

test('cleaning removes the selected cache files', async () => {
  await page.click(byId('clean-button'));
  await page.waitForSelector(`${byId('done-view')}, ${byId('error-banner')}`, { timeout: 120_000 });
  assert.equal(await page.$(byId('error-banner')), null, await page.textContent('body'));
  const left = existsSync(chromeCache) ? readdirSync(chromeCache).filter((f) => f.startsWith('f_')) : [];
  assert.deepEqual(left, []);
  await screenshot('windows-clean-done');
});

test('the duplicate finder lists copies in a folder', async () => {
  const folder = path.join(dir.dir, 'dups');
  mkdirSync(path.join(folder, 'sub'), { recursive: true });
  const content = 'the same bytes in two places\n'.repeat(200);
  writeFileSync(path.join(folder, 'a.txt'), content);
  writeFileSync(path.join(folder, 'sub', 'b.txt'), content);
  writeFileSync(path.join(folder, 'c.txt'), `${content}but not this one`);
  await page.click(byId('tab-utilities'));
  await page.click(byId('subtab-duplicates'));
  await page.fill(byId('duplicates-input'), windowsPath(folder));
  await page.click(byId('find-duplicates'));
  await page.waitForSelector(`${byId('duplicate-group')}, ${byId('duplicates-error')}`, { timeout: 60_000 });
  const groups = await page.$$(byId('duplicate-group'));
  assert.equal(groups.length, 1, await page.textContent(byId('duplicates-view')));
  const paths = (await page.$$eval(byId('duplicate-path'), (es) => es.map((e) => e.getAttribute('title')))).sort();
  assert.deepEqual(paths, [windowsPath(path.join(folder, 'a.txt')), windowsPath(path.join(folder, 'sub', 'b.txt'))]);
  await screenshot('windows-duplicates');
});

test('the shredder removes the file it was given', async () => {
  const victim = path.join(dir.dir, 'secret.txt');
  const bystander = path.join(dir.dir, 'keep.txt');
  writeFileSync(victim, 'secret '.repeat(1000));
  writeFileSync(bystander, 'keep');
  await page.click(byId('tab-utilities'));
  await page.click(byId('subtab-shredder'));
  await page.fill(byId('shredder-input'), windowsPath(victim));
  await page.click(byId('shred-button'));
  // The shredder's checks run first; the question is the page's own, titled with the name and
  // naming the size. As on Linux, focus starts on Cancel (nothing irreversible on one key
  // press): Enter closes it and shreds nothing; the "Shred" button agrees.
  await page.waitForSelector(byId('dialog'), { timeout: 60_000 });
  assert.equal(await page.textContent('.dialog-title'), 'Klarix');
  assert.match(await page.textContent(byId('dialog-text')), /\(6\.8 KB\) will be overwritten 3 times/);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'dialog-cancel');
  await screenshot('windows-shredder-question');
  await page.keyboard.press('Enter');
  await page.waitForSelector(byId('dialog'), { state: 'detached' });
  assert.ok(existsSync(victim), 'Enter on the question shredded the file');
  await page.click(byId('shred-button'));
  await page.waitForSelector(byId('dialog'), { timeout: 60_000 });
  await page.click(byId('dialog-confirm'));
  await page.waitForSelector(byId('shredder-status'), { timeout: 60_000 });
  const cls = await page.getAttribute(byId('shredder-status'), 'class');
  assert.match(cls, /status-success/, await page.textContent(byId('shredder-status')));
  assert.equal(existsSync(victim), false);
  assert.equal(existsSync(bystander), true);
  await screenshot('windows-shredder');
});

test('a shred started before leaving the view has its outcome there on return', async () => {
  const victim = path.join(dir.dir, 'big.bin');
  writeFileSync(victim, Buffer.alloc(32 * 1024 * 1024, 1));
  await page.click(byId('tab-utilities'));
  await page.click(byId('subtab-shredder'));
  await page.fill(byId('shredder-input'), windowsPath(victim));
  await page.click(byId('shred-button'));
  await page.waitForSelector(byId('dialog'), { timeout: 60_000 });
  await page.click(byId('dialog-confirm'));
  await page.click(byId('tab-account'));
  await page.click(byId('tab-utilities'));
  await page.click(byId('subtab-shredder'));
  await page.waitForFunction(() => document.querySelector('[data-testid="shredder-status"]')?.textContent.startsWith('Successfully'),
    null, { timeout: 120_000 });
  assert.match(await page.textContent(byId('shredder-status')), /^Successfully shredded 32\.0 MB!/);
  assert.equal(existsSync(victim), false);
});

test('the software list and the startup items load', async () => {
  await page.click(byId('tab-optimization'));
  await page.click(byId('subtab-apps'));
  await page.waitForSelector(byId('software-view'));
  await page.waitForFunction(() => !document.querySelector('[data-testid="loading-card"]'), null, { timeout: 60_000 });
  await screenshot('windows-software');
  await page.click(byId('subtab-memory'));
  await page.waitForSelector(byId('startup-items'), { timeout: 60_000 });
  await page.waitForSelector(byId('memory-in-use'), { timeout: 60_000 });
  await screenshot('windows-memory-startup');
});

test('the page can fetch from no other origin', async () => {
  let hits = 0;
  const server = createServer((req, res) => {
    hits++;
    res.setHeader('access-control-allow-origin', '*');
    res.end('hello');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  try {
    const outcome = await page.evaluate(async (p) => {
      try {
        await fetch(`http://127.0.0.1:${p}/x`);
        return 'fetched';
      } catch {
        return 'refused';
      }
    }, port);
    assert.equal(outcome, 'refused');
    assert.equal(hits, 0);
  } finally {
    server.close();
  }
});

test('the key travels in no request line and no header but its own', () => {
  assert.ok(requests.length > 3);
  for (const { url, headers } of requests) {
    const u = new URL(url);
    const line = u.pathname + u.search;
    for (const secret of [host.key, host.encodedKey]) {
      assert.ok(!line.includes(secret), line);
      for (const [name, value] of Object.entries(headers))
        if (name !== 'x-klarix-key') assert.ok(!value.includes(secret), `${name}: ${value}`);
    }
  }
  assert.ok(requests.some((r) => r.headers['x-klarix-key'] === host.key));
  const { stdout, stderr } = host.output();
  assert.equal(stdout, `${host.url}\n`);
  assert.ok(!stderr.includes(host.key) && !stderr.includes(host.encodedKey));
});

test('a reload keeps the host and the key; closing the page ends it', async () => {
  await page.reload();
  await page.waitForSelector(byId('tab-cleaner'));
  assert.equal(page.url(), `${host.origin}/index.html`);
  await page.click(byId('tab-account'));
  await page.waitForSelector(byId('version-line'));
  // Longer than the host's grace period after a page leaves.
  await new Promise((resolve) => setTimeout(resolve, 8000));
  assert.equal(host.running, true);
  await page.close();
  const code = await Promise.race([host.exited, new Promise((r) => setTimeout(() => r('still running'), 30_000))]);
  assert.equal(code, 0);
});
