// Undo of a Recycle Bin clean on Windows: the page served by klarix.exe under Wine, driven in
// Chromium. The clean moves a browser cache to the bin (Wine keeps it in the scratch home's
// Trash), "Undo" puts every file back where it was, and the done screen says what came back.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { chromiumOptions, screenshotDir, startHost, wineRoot } from './host.mjs';

let host;
let browser;
let page;

const byId = (id) => `[data-testid="${id}"]`;

const cache = path.join(wineRoot, 'prefix/drive_c/users', userInfo().username,
  'AppData/Local/Google/Chrome/User Data/Default/Cache');
const names = Array.from({ length: 12 }, (_, i) => `undo_${i}`);
const content = (name) => `${name}: what the cache held\n`.repeat(50 + names.indexOf(name));

async function screenshot(name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

before(async () => {
  host = await startHost();
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 980, height: 680 } });
  page.on('dialog', (d) => d.accept());
  await page.goto(host.url);
  await page.waitForSelector(byId('tab-cleaner'));
});

after(async () => {
  await browser?.close();
  await host?.close();
  rmSync(path.dirname(cache), { recursive: true, force: true });
});

test('a clean to the Recycle Bin is undone: every file comes back and the done screen says so', async () => {
  mkdirSync(cache, { recursive: true });
  for (const name of names) writeFileSync(path.join(cache, name), content(name));
  await page.click(byId('tab-cleaner'));
  await page.waitForSelector(byId('dashboard-clean'));
  await page.click(byId('dashboard-clean'));
  await page.waitForSelector(`${byId('results-view')}, ${byId('error-banner')}`, { timeout: 120_000 });
  assert.equal(await page.$(byId('error-banner')), null, await page.textContent('body'));
  assert.ok(await page.$(byId('category-chrome')), await page.textContent(byId('results-view')));
  // "Move to Trash" is on: the button cleans, it does not delete for good.
  assert.match((await page.textContent(byId('clean-button'))).trim(), /^Clean /);

  await page.click(byId('clean-button'));
  await page.waitForSelector(`${byId('done-view')}, ${byId('error-banner')}`, { timeout: 120_000 });
  assert.equal(await page.$(byId('error-banner')), null, await page.textContent('body'));
  const title = (await page.textContent(byId('done-title'))).trim();
  const moved = Number(title.match(/^([\d,]+) files? moved to the Recycle Bin$/)?.[1].replaceAll(',', ''));
  assert.ok(moved >= names.length, title);
  const left = existsSync(cache) ? readdirSync(cache).filter((f) => f.startsWith('undo_')) : [];
  assert.deepEqual(left, []);
  await screenshot('windows-undo-before');

  await page.click(byId('undo-button'));
  await page.waitForSelector(`${byId('undo-result')}, ${byId('undo-failed')}`, { timeout: 120_000 });
  assert.equal(await page.$(byId('undo-failed')), null, await page.textContent(byId('done-view')));
  const said = (await page.textContent(byId('undo-result'))).trim();
  // Sizes as Explorer writes them: base 1024, "KB".
  assert.match(said, new RegExp(`^Undone: ${moved.toLocaleString('en-US')} files? \\([\\d.]+ (B|KB|MB)\\) restored to where they were\\.`));
  assert.equal(await page.$(byId('undo-conflicts')), null, said);
  for (const name of names) assert.equal(readFileSync(path.join(cache, name), 'utf8'), content(name), name);
  await screenshot('windows-undo-done');
});
