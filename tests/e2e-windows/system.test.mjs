// System files on Windows: the page served by klarix.exe under Wine, driven in Chromium. The
// group offers the Windows items, leaves out the component store (Wine's dism.exe is a silent
// stand-in), and cleans the items that exist in the prefix through klarix-system.exe, started
// with "runas" (Wine starts it at once, without a consent prompt).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { chromiumOptions, screenshotDir, startHost, wineRoot } from './host.mjs';

let host;
let browser;
let page;

const byId = (id) => `[data-testid="${id}"]`;
const windows = path.join(wineRoot, 'prefix/drive_c/windows');
const oldTemp = path.join(windows, 'Temp', 'klarix-e2e-old.tmp');
const newTemp = path.join(windows, 'Temp', 'klarix-e2e-new.tmp');
const minidump = path.join(windows, 'Minidump', 'klarix-e2e.dmp');
const beside = path.join(windows, 'klarix-e2e-beside.txt');

before(async () => {
  mkdirSync(path.dirname(oldTemp), { recursive: true });
  mkdirSync(path.dirname(minidump), { recursive: true });
  writeFileSync(oldTemp, 'o'.repeat(3000));
  const twoDaysAgo = new Date(Date.now() - 2 * 86400 * 1000);
  utimesSync(oldTemp, twoDaysAgo, twoDaysAgo);
  writeFileSync(newTemp, 'n'.repeat(10));
  writeFileSync(minidump, 'm'.repeat(5000));
  writeFileSync(beside, 'stays');
  host = await startHost();
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 980, height: 680 } });
  await page.goto(host.url);
  await page.waitForSelector(byId('tab-cleaner'));
});

after(async () => {
  await browser?.close();
  await host?.close();
  for (const file of [oldTemp, newTemp, minidump, beside]) rmSync(file, { force: true });
  rmSync(path.dirname(minidump), { recursive: true, force: true });
});

test('the group offers the Windows items and cleans those of the prefix through klarix-system.exe', async () => {
  await page.click(byId('tab-cleaner'));
  await page.click(byId('dashboard-clean'));
  await page.waitForSelector(`${byId('results-view')}, ${byId('error-banner')}`, { timeout: 120_000 });
  await page.waitForSelector(byId('system-windows_temp-checkbox'), { timeout: 120_000 });
  await page.waitForSelector(byId('system-scanning'), { state: 'detached', timeout: 120_000 });
  assert.match(await page.textContent(byId('system-unavailable')), /Component store cleanup/);
  assert.equal(await page.$(byId('system-component_store-checkbox')), null);
  assert.equal(await page.isChecked(byId('system-previous_windows-checkbox')), false);
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, 'system-files.png'), fullPage: true });

  await page.click(byId('system-clean-button'));
  await page.waitForSelector(byId('dialog'));
  assert.match(await page.textContent(byId('dialog-text')), /cannot go to the Trash/);
  await page.click(byId('dialog-confirm'));
  await page.waitForSelector(byId('system-windows_temp-result'), { timeout: 120_000 });
  await page.waitForSelector(byId('system-memory_dumps-result'), { timeout: 120_000 });
  await page.waitForSelector(`${byId('system-clean-button')}:not([disabled])`, { timeout: 120_000 });
  assert.equal(await page.$(byId('system-message')), null, await page.textContent(byId('system-files')));
  assert.match(await page.textContent(byId('system-memory_dumps-result')), /4\.9 KB freed/);
  assert.equal(existsSync(oldTemp), false);
  assert.equal(existsSync(minidump), false);
  assert.equal(existsSync(newTemp), true);
  assert.equal(existsSync(beside), true);
});
