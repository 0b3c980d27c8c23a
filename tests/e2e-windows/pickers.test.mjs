// The system file dialogs of the Windows window, answered through their test switch: klarix.exe
// takes choose_path itself (the command table has no window to show one in), and the page puts
// the answer in its field.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { chromiumOptions, scratch, screenshotDir, startHost, windowsPath } from './host.mjs';

const byId = (id) => `[data-testid="${id}"]`;

let dir;
let host;
let browser;
let page;
let chosen;

before(async () => {
  dir = scratch('pickers');
  mkdirSync(path.join(dir.dir, 'photos'), { recursive: true });
  writeFileSync(path.join(dir.dir, 'photos', 'a.txt'), 'same');
  writeFileSync(path.join(dir.dir, 'photos', 'b.txt'), 'same');
  chosen = windowsPath(path.join(dir.dir, 'photos'));
  host = await startHost({ KLARIX_TEST_CHOOSE_PATH: chosen });
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 980, height: 680 } });
  await page.goto(host.url);
  await page.waitForSelector(byId('tab-cleaner'));
});

after(async () => {
  await browser?.close();
  await host?.close();
  dir?.remove();
});

test('"Choose folder…" fills the duplicate finder\'s field with the dialog\'s answer', async () => {
  await page.click(byId('tab-utilities'));
  await page.click(byId('subtab-duplicates'));
  await page.click(byId('duplicates-choose'));
  await page.waitForFunction((want) => document.querySelector('[data-testid="duplicates-input"]').value === want, chosen);
  await page.click(byId('find-duplicates'));
  await page.waitForSelector(byId('duplicate-group'));
  const files = await page.$$eval(byId('duplicate-path'), (ls) => ls.map((l) => l.dataset.path).sort());
  assert.deepEqual(files, [`${chosen}\\a.txt`, `${chosen}\\b.txt`]);
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, 'windows-duplicates-chosen.png') });
});

test('"Choose file…" fills the shredder\'s field', async () => {
  await page.click(byId('subtab-shredder'));
  await page.click(byId('shredder-choose'));
  await page.waitForFunction((want) => document.querySelector('[data-testid="shredder-input"]').value === want, chosen);
});
