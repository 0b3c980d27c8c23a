// The Windows build's screens as a person relies on them, under Wine in Chromium: the questions
// before what cannot be undone start on "Cancel"; the dock says what the Recycle Bin can give back
// and what goes for good; Clean and Undo leave the dashboard and the lifetime tally as they were;
// the old downloads are reviewed with their dates, sorted and filtered; the privacy page and
// About Klarix say only what holds on Windows. One klarix.exe for the whole file.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, realpathSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { buildDir, chromiumOptions, repo, screenshotDir, startHost, windowsPath, wineRoot } from './host.mjs';

const byId = (id) => `[data-testid="${id}"]`;
const SIZES = [[820, 560], [980, 680], [1400, 900]];
const DAY = 24 * 3600 * 1000;

const user = path.join(wineRoot, 'prefix/drive_c/users', userInfo().username);
const cacheRoot = path.join(user, 'AppData/Local/Google/Chrome/User Data/Default');
const cache = path.join(cacheRoot, 'Cache');
const cacheFiles = Array.from({ length: 6 }, (_, i) => path.join(cache, `screens_${i}`));
// Old downloads whose three orders all differ: by size, by name, by date (newest first).
const downloads = [
  { name: 'klarix-b-setup.exe', size: 400 * 1024, days: 40 },
  { name: 'klarix-a-manual.pdf', size: 20 * 1024, days: 100 },
  { name: 'klarix-c-archive.zip', size: 100 * 1024, days: 35 },
].map((d) => ({ ...d, file: path.join(user, 'Downloads', d.name) }));
// Wine's Recycle Bin is the freedesktop Trash of the home scripts/wine-run gives it: an item
// put there is one the bin holds, which only emptying it deletes.
const trash = path.join(wineRoot, 'home/.local/share/Trash');
const binned = 'klarix-screens-binned.txt';

let host;
let browser;
let page;

function put(file, size, days = 0) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.alloc(size, path.basename(file)));
  if (days > 0) {
    const when = new Date(Date.now() - days * DAY);
    utimesSync(file, when, when);
  }
}

async function screenshot(name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

async function shootAtSizes(name) {
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await screenshot(`${name}-${width}x${height}`);
  }
  await page.setViewportSize({ width: 980, height: 680 });
}

const text = async (id) => (await page.textContent(byId(id))).trim();
const focused = () => page.evaluate(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName);
const number = (s) => Number(s.replaceAll(',', ''));

async function tally() {
  await page.click(byId('tab-account'));
  await page.waitForSelector(byId('account-screen'));
  await page.waitForFunction(() => document.querySelector('[data-testid="lifetime-trashed-bytes"]')?.innerText.trim() !== '—');
  return {
    freed: await text('lifetime-bytes'),
    trashed: await text('lifetime-trashed-bytes'),
    trashedFiles: await text('lifetime-trashed-files'),
  };
}

/** From whatever the Dashboard tab shows, a fresh scan's results. */
async function scan() {
  await page.click(byId('tab-cleaner'));
  await page.waitForSelector(`${byId('dashboard')}, ${byId('results-view')}, ${byId('done-view')}`);
  if (!(await page.$(byId('dashboard')))) {
    await page.click(byId('tab-cleaner'));
    await page.waitForSelector(byId('dashboard'));
  }
  await page.click(byId('dashboard-clean'));
  await page.waitForSelector(`${byId('results-view')}, ${byId('error-banner')}`, { timeout: 120_000 });
  assert.equal(await page.$(byId('error-banner')), null, await page.textContent('body'));
}

/** The dashboard from the results or the done screen: the tab pressed again. */
async function dashboard() {
  await page.click(byId('tab-cleaner'));
  if (!(await page.$(byId('dashboard')))) await page.click(byId('tab-cleaner'));
  await page.waitForSelector(byId('dashboard'));
}

const recSize = () => page.textContent(`${byId('recommendation-browsers')} .rec-size`).then((s) => s.trim());

before(async () => {
  for (const f of cacheFiles) put(f, 30 * 1024 + cacheFiles.indexOf(f) * 1000);
  for (const d of downloads) put(d.file, d.size, d.days);
  put(path.join(trash, 'files', binned), 12 * 1024);
  mkdirSync(path.join(trash, 'info'), { recursive: true });
  writeFileSync(path.join(trash, 'info', `${binned}.trashinfo`),
    `[Trash Info]\nPath=${path.join(user, 'Documents', binned)}\nDeletionDate=2026-12-01T10:00:00\n`);
  host = await startHost();
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 980, height: 680 } });
  await page.goto(host.url);
  await page.waitForSelector(byId('tab-cleaner'));
});

after(async () => {
  await browser?.close();
  await host?.close();
  rmSync(cacheRoot, { recursive: true, force: true });
  for (const d of downloads) rmSync(d.file, { force: true });
  rmSync(path.join(trash, 'files', binned), { force: true });
  rmSync(path.join(trash, 'info', `${binned}.trashinfo`), { force: true });
});

test('the questions before what cannot be undone start on Cancel; Enter there closes them and nothing goes', async () => {
  await scan();
  // With the Recycle Bin ticked, the dock parts what the bin gives back from what goes for good.
  assert.equal(await page.isChecked(byId('use-trash-checkbox')), true);
  assert.equal(await text('dock-split'), 'all recoverable from the Recycle Bin');
  assert.equal(await page.isChecked(byId('category-trash-checkbox')), false);
  await page.click(byId('category-trash-checkbox'));
  const ticked = (await text('selected-bytes')).replace(/ selected$/, '');
  const bin = await text('category-trash-size');
  assert.match(await text('dock-split'), new RegExp(`^[\\d.]+ (B|KB|MB|GB) recoverable · ${bin.replace('.', '\\.')} deleted for good$`));
  assert.notEqual(ticked, bin);
  await shootAtSizes('windows-screens-dock-split');

  await page.click(byId('clean-button'));
  await page.waitForSelector(byId('dialog'));
  assert.match(await text('dialog-text'), /^Empty the Recycle Bin\? .* This cannot be undone\.$/);
  assert.equal(await focused(), 'dialog-cancel');
  await screenshot('windows-screens-empty-bin-question');
  await page.keyboard.press('Enter');
  await page.waitForSelector(byId('dialog'), { state: 'detached' });
  assert.ok(await page.$(byId('results-view')));
  assert.ok(existsSync(path.join(trash, 'files', binned)), 'the bin was emptied');
  for (const f of cacheFiles) assert.ok(existsSync(f), f);
  await page.click(byId('category-trash-checkbox'));

  // "Move to Recycle Bin" off: the red button and its question, again on Cancel.
  await page.click(byId('use-trash-checkbox'));
  assert.equal(await text('dock-split'), 'all deleted for good');
  assert.match(await text('clean-button'), /^Delete .+ permanently$/);
  await page.click(byId('clean-button'));
  await page.waitForSelector(byId('dialog'));
  assert.match(await text('dialog-text'), /permanently\? This cannot be undone\.$/);
  assert.equal(await focused(), 'dialog-cancel');
  await page.keyboard.press('Enter');
  await page.waitForSelector(byId('dialog'), { state: 'detached' });
  for (const f of cacheFiles) assert.ok(existsSync(f), f);
  await page.click(byId('use-trash-checkbox'));
  assert.equal(await page.isChecked(byId('use-trash-checkbox')), true);
});

test('Clean to the Recycle Bin, then Undo: the dashboard and the lifetime tally are as before', async () => {
  const before = await tally();
  await scan();
  // The headline counts the ticked areas; the old downloads and the bin are found, not counted.
  const total = await text('results-total');
  assert.equal(await page.isChecked(byId('category-downloads-checkbox')), false);
  const found = (await text('results-line')).match(/found (.+?) in \d+ areas/)?.[1];
  assert.ok(found && found !== total, await text('results-line'));
  await dashboard();
  const browsers = await recSize();
  assert.equal(await text('dashboard-clean'), `CLEAN ${total}`);

  await scan();
  await page.click(byId('clean-button'));
  await page.waitForSelector(`${byId('done-view')}, ${byId('error-banner')}`, { timeout: 120_000 });
  assert.equal(await page.$(byId('error-banner')), null, await page.textContent('body'));
  const moved = number((await text('done-title')).match(/^([\d,]+) files? moved to the Recycle Bin$/)?.[1] ?? 'NaN');
  assert.ok(moved >= cacheFiles.length, await text('done-title'));
  for (const f of cacheFiles) assert.ok(!existsSync(f), f);
  // The move is in the tally while it stands.
  const cleaned = await tally();
  assert.equal(number(cleaned.trashedFiles), number(before.trashedFiles) + moved);
  assert.notEqual(cleaned.trashed, before.trashed);
  assert.equal(cleaned.freed, before.freed);

  await page.click(byId('tab-cleaner'));
  await page.waitForSelector(byId('done-view'));
  await page.click(byId('undo-button'));
  await page.waitForSelector(`${byId('undo-result')}, ${byId('undo-failed')}`, { timeout: 120_000 });
  assert.equal(await page.$(byId('undo-failed')), null, await text('done-view'));
  for (const f of cacheFiles) assert.ok(existsSync(f), f);
  await page.waitForSelector(byId('undo-measuring'), { state: 'detached', timeout: 60_000 });
  await shootAtSizes('windows-screens-undone');
  await page.click(byId('back-to-dashboard'));
  await page.waitForSelector(byId('dashboard'));
  await page.waitForFunction((want) => document.querySelector('[data-testid="recommendation-browsers"] .rec-size')?.innerText.trim() === want,
    browsers, { timeout: 30_000 });
  assert.equal(await text('dashboard-clean'), `CLEAN ${total}`);
  assert.doesNotMatch(await text('recommendations-card'), /Out of date|Measuring again/);
  await shootAtSizes('windows-screens-dashboard-after-undo');
  // What Undo put back is out of the tally again.
  assert.deepEqual(await tally(), before);
});

test('old downloads are reviewed as found: each row dated, sorted by name, size or date, and filtered', async () => {
  await scan();
  assert.equal(await page.isChecked(byId('category-downloads-checkbox')), false);
  await page.click(byId('category-downloads-review'));
  await page.waitForSelector(byId('review-row'));
  const mine = (name) => `${byId('review-row')}[data-path$="\\\\${name}"]`;
  if (!(await page.$(mine(downloads[0].name)))) await page.click(`${byId('review-row')} ${byId('review-open-folder')}`);
  await page.waitForSelector(mine(downloads[0].name));
  assert.match(await text('review-category-total'), /^Not in this clean: the area is unticked · /);
  const boxes = await page.$$eval(`${byId('review-row')} ${byId('review-row-checkbox')}`, (l) => l.map((b) => [b.checked, b.disabled]));
  assert.ok(boxes.length >= downloads.length && boxes.every(([c, d]) => !c && d), JSON.stringify(boxes));
  for (const d of downloads) {
    const day = await page.evaluate((ms) => new Date(ms).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }),
      statSync(d.file).mtimeMs);
    assert.equal((await page.textContent(`${mine(d.name)} ${byId('review-row-date')}`)).trim(), day, d.name);
  }
  const order = async () => (await page.$$eval(byId('review-row'), (l) => l.map((r) => r.dataset.path.split('\\').pop())))
    .filter((n) => n.startsWith('klarix-'));
  const [b, a, c] = downloads.map((d) => d.name);
  assert.deepEqual(await order(), [b, c, a]);
  await page.selectOption(byId('review-order'), 'name');
  assert.deepEqual(await order(), [a, b, c]);
  await page.selectOption(byId('review-order'), 'date');
  assert.deepEqual(await order(), [c, b, a]);
  await page.fill(byId('review-filter'), 'manual');
  assert.deepEqual(await order(), [a]);
  await shootAtSizes('windows-screens-review-downloads');
  await page.fill(byId('review-filter'), '');
  await page.click(byId('review-close'));
  for (const d of downloads) assert.ok(existsSync(d.file), d.file);
});

test('the privacy page says what Klarix does on Windows and offers only the shredder', async () => {
  await page.click(byId('tab-utilities'));
  await page.click(byId('subtab-privacy'));
  await page.waitForSelector(byId('privacy-view'));
  const said = await text('privacy-view');
  assert.doesNotMatch(said, /Dark Web|Optimize|Clean Trackers|Not scanned|telemetry|GNOME|desktop entr|Trash/i);
  assert.match(await text('privacy-browsers'), /moves those files to the Recycle Bin; cookies, history, saved passwords and sign-ins are never touched/);
  assert.match(await text('privacy-system'), /Settings > Privacy & security > Diagnostics & feedback, and Activity history/);
  assert.deepEqual(await page.$$eval(`${byId('privacy-view')} button`, (l) => l.map((b) => b.dataset.testid)), ['privacy-open-shredder']);
  await shootAtSizes('windows-screens-privacy');
  await page.click(byId('privacy-open-shredder'));
  await page.waitForSelector(byId('shredder-view'));
});

test('About Klarix gives this build\'s version, the folder it runs from and how to remove it', async () => {
  await page.click(byId('tab-account'));
  await page.click(byId('open-about'));
  await page.waitForSelector(byId('about-klarix'));
  await page.waitForFunction(() => document.querySelector('[data-testid="about-location"]')?.textContent !== '…');
  const version = readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8').match(/project\(klarix VERSION ([\d.]+)/)[1];
  assert.equal(await text('about-version'), version);
  assert.equal((await text('about-location')).toLowerCase(), windowsPath(realpathSync(buildDir)).toLowerCase());
  assert.equal(await text('about-uninstall'), 'This copy was not installed by the Klarix installer: close it and delete its folder.');
  const libraries = await page.$$eval(`${byId('about-library')} summary`, (l) => l.map((s) => s.textContent));
  assert.ok(libraries.some((l) => l.startsWith('Preact')), libraries.join('; '));
  assert.doesNotMatch(await text('about-klarix'), /Installation complete|Terms of Service|End User License|apt remove/);
  await shootAtSizes('windows-screens-about');
  await page.keyboard.press('Escape');
  await page.waitForSelector(byId('about-overlay'), { state: 'detached' });
});
