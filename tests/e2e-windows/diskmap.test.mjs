// The disk usage map of the Windows build, under Wine in Chromium: a fixture home picked through
// the folder dialog's test switch, measured, gone down two levels by a ring segment and a row and
// back by the breadcrumb; a folder moved to the Recycle Bin, the figures following without a
// second measurement, and Undo bringing it back. Screenshots of the chart at the window's first size and at a large one.
import assert from 'node:assert/strict';
import { closeSync, copyFileSync, existsSync, ftruncateSync, mkdirSync, openSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { chromiumOptions, scratch, screenshotDir, startHost, windowsPath, wineRoot } from './host.mjs';

const byId = (id) => `[data-testid="${id}"]`;
const KB = 1024;
const MB = 1024 * KB;
// Copies of the screenshots for people to look at, when asked for.
const shots = process.env.KLARIX_SPACE_SHOTS;
// Wine's Recycle Bin is the freedesktop Trash of the home scripts/wine-run gives it.
const trashFiles = path.join(wineRoot, 'home/.local/share/Trash/files');
const trashInfo = path.join(wineRoot, 'home/.local/share/Trash/info');

let dir;
let home;
let host;
let browser;
let page;
let trashedBefore;
const commands = [];

function put(file, size) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.alloc(size, 7));
}

before(async () => {
  dir = scratch('diskmap');
  home = path.join(dir.dir, 'home');
  const h = (...p) => path.join(home, ...p);
  // Lengths in whole blocks, so that what a file takes is its length...
  put(h('Projects', 'alpha', 'big.bin'), 3 * MB);
  put(h('Projects', 'alpha', 'deep', 'inner.bin'), 1 * MB);
  put(h('Projects', 'alpha', 'deep', 'small.bin'), 64 * KB);
  put(h('Projects', 'beta', 'x.bin'), 512 * KB);
  put(h('Videos', 'film.mkv'), 2 * MB);
  put(h('notes.txt'), 8 * KB);
  // ...but for a disk image of 64 MB that is all hole: by its length the largest item, by what it
  // takes among the smallest. The map orders by what items take.
  const image = openSync(h('Videos', 'disk.img'), 'w');
  ftruncateSync(image, 64 * MB);
  closeSync(image);
  assert.ok(statSync(h('Videos', 'disk.img')).blocks * 512 < MB, 'the host file system keeps holes');
  trashedBefore = existsSync(trashFiles) ? readdirSync(trashFiles) : [];

  host = await startHost({ KLARIX_TEST_CHOOSE_PATH: windowsPath(home) });
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 980, height: 680 } });
  page.on('request', (r) => {
    if (r.method() !== 'POST' || !r.url().endsWith('/bridge')) return;
    try {
      commands.push(JSON.parse(r.postData() ?? '{}').cmd);
    } catch {
      // Not a command.
    }
  });
  await page.goto(host.url);
  await page.waitForSelector(byId('tab-cleaner'));
});

after(async () => {
  await browser?.close();
  await host?.close();
  // What this test moved to the shared Recycle Bin leaves it again.
  if (existsSync(trashFiles)) {
    for (const name of readdirSync(trashFiles)) {
      if (trashedBefore.includes(name)) continue;
      rmSync(path.join(trashFiles, name), { recursive: true, force: true });
      rmSync(path.join(trashInfo, `${name}.trashinfo`), { force: true });
    }
  }
  dir?.remove();
});

const rows = () => page.$$eval(byId('space-row'), (rs) => rs.map((r) => r.dataset.name));
const here = async () => (await page.textContent(byId('space-crumb-here'))).trim();
const hereIs = (name) =>
  page.waitForFunction((n) => document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === n, name, { timeout: 60_000 });

// Clicks a ring segment where a person would: the middle of its arc, with the mouse.
async function clickSegment(selector) {
  await page.waitForSelector(selector);
  const at = await page.$eval(selector, (p) => {
    const [x, y] = p.dataset.mid.split(' ').map(Number);
    const m = p.getScreenCTM();
    const pt = { x: m.a * x + m.c * y + m.e, y: m.b * x + m.d * y + m.f };
    return { ...pt, hit: document.elementFromPoint(pt.x, pt.y) === p };
  });
  assert.ok(at.hit, `the middle of ${selector} is the segment itself`);
  await page.mouse.click(at.x, at.y);
}

async function shoot(name) {
  await page.evaluate(() => {
    for (let e = document.querySelector('[data-testid="space-view"]'); e; e = e.parentElement) e.scrollTop = 0;
    window.scrollTo(0, 0);
  });
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  if (shots) {
    mkdirSync(shots, { recursive: true });
    copyFileSync(file, path.join(shots, `${name}.png`));
  }
}

test('"Choose folder…" answers with the fixture home, which is measured by what its files take', async () => {
  await page.click(byId('tab-utilities'));
  await page.waitForSelector(byId('space-view'));
  const first = await page.$$eval('[role="tab"]', (ts) => ts.map((t) => t.textContent.trim()));
  assert.equal(first[0], 'Disk Usage');
  await page.click(byId('space-choose'));
  await page.waitForFunction((want) => document.querySelector('[data-testid="space-input"]').value === want, windowsPath(home));
  await page.click(byId('space-measure'));
  await page.waitForSelector(byId('space-chart'), { timeout: 120_000 });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="space-segment"][data-depth="2"]').length > 0);
  assert.equal(await here(), 'home');
  const totals = await page.textContent(byId('space-totals'));
  assert.ok(totals.startsWith(`${windowsPath(home)}:`), totals);
  // 6.6 MB taken of 70.6 MB of data: the image's hole takes nothing.
  assert.match(totals, /: 6\.6 MB on disk \(70\.6 MB of data\) in 7 files and 5 folders/);
  assert.deepEqual(await rows(), ['Projects', 'Videos', 'notes.txt']);
  const videos = await page.textContent(`${byId('space-row')}[data-name="Videos"] .space-num`);
  assert.equal(videos.trim(), '2.0 MB');
  await shoot('windows-space-home-980x680');
});

test('goes down two levels, by a ring segment and by a row, and back by the breadcrumb', async () => {
  await clickSegment('[data-testid="space-segment"][data-depth="1"][data-name="Projects"]');
  await hereIs('Projects');
  assert.deepEqual(await rows(), ['alpha', 'beta']);
  await page.click(`${byId('space-row')}[data-name="alpha"] .space-name`);
  await hereIs('alpha');
  assert.deepEqual(await rows(), ['big.bin', 'deep']);
  const crumbs = await page.$$eval('[data-testid="space-crumbs"] button, [data-testid="space-crumb-here"]', (cs) => cs.map((c) => c.textContent.trim()));
  assert.deepEqual(crumbs, ['home', 'Projects', 'alpha']);
  await shoot('windows-space-alpha-980x680');
  await page.setViewportSize({ width: 1400, height: 900 });
  await shoot('windows-space-alpha-1400x900');

  await page.click(byId('space-crumb'));
  await hereIs('home');
  assert.deepEqual(await rows(), ['Projects', 'Videos', 'notes.txt']);
  await shoot('windows-space-home-1400x900');
  await page.setViewportSize({ width: 980, height: 680 });
});

test('a folder goes to the Recycle Bin after asking, the figures follow without measuring again, and Undo brings it back', async () => {
  const beta = path.join(home, 'Projects', 'beta');
  const projectsSize = () => page.textContent(`${byId('space-row')}[data-name="Projects"] .space-num`);
  assert.equal((await projectsSize()).trim(), '4.6 MB');
  await page.click(`${byId('space-row')}[data-name="Projects"] .space-name`);
  await hereIs('Projects');
  const measured = commands.filter((c) => c === 'space_scan_start').length;

  await page.click(`${byId('space-row')}[data-name="beta"] ${byId('space-trash')}`);
  await page.waitForSelector(byId('dialog'));
  assert.equal(await page.textContent(byId('dialog-text')),
    'Move the folder “beta” and everything in it (512 KB) to the Recycle Bin? You can undo this.');
  assert.equal((await page.textContent(byId('dialog-confirm'))).trim(), 'Move to Recycle Bin');
  await page.click(byId('dialog-confirm'));
  await page.waitForSelector(byId('space-notice'), { timeout: 60_000 });
  assert.match(await page.textContent(byId('space-notice')), /^Moved “beta” \(512 KB\) to the Recycle Bin\./);
  assert.equal(existsSync(beta), false);
  assert.ok(readdirSync(trashFiles).some((n) => n.startsWith('beta') && !trashedBefore.includes(n)), 'beta is in the Recycle Bin');
  assert.deepEqual(await rows(), ['alpha']);
  assert.match(await page.textContent(byId('space-totals')), /: 6\.1 MB on disk \(70\.1 MB of data\) in 6 files and 4 folders/);

  await page.click(byId('space-crumb'));
  await hereIs('home');
  assert.equal((await projectsSize()).trim(), '4.1 MB');
  // The tree forgot the folder: nothing was measured again.
  assert.equal(commands.filter((c) => c === 'space_scan_start').length, measured);
  assert.ok(commands.includes('trash_paths') && commands.includes('space_remove'), commands.join(' '));
  await shoot('windows-space-after-trash-980x680');

  // Undo brings the folder back out of the Recycle Bin, with what was in it.
  await page.click(byId('space-undo'));
  await page.waitForFunction(() => /^Restored 1 item\./.test(document.querySelector('[data-testid="space-notice"]')?.textContent ?? ''),
    null, { timeout: 60_000 });
  assert.equal(statSync(path.join(beta, 'x.bin')).size, 512 * KB);
  // Counted where it is again, without measuring again.
  await page.waitForFunction(() => document.querySelector('[data-testid="space-notice"]')?.textContent.trim() === 'Restored 1 item.');
  assert.equal(commands.filter((c) => c === 'space_scan_start').length, measured);
  assert.ok(commands.includes('space_put_back'), commands.join(' '));
  assert.equal((await projectsSize()).trim(), '4.6 MB');
  assert.equal(readdirSync(trashFiles).some((n) => n.startsWith('beta') && !trashedBefore.includes(n)), false);
});

test('a second map tells what grew and sorts by it; the treemap goes down; the largest files follow; export refuses a folder', async () => {
  put(path.join(home, 'Videos', 'more.mkv'), 1.5 * MB);
  await page.click(byId('space-measure'));
  await page.waitForSelector(byId('space-since'), { timeout: 120_000 });
  const changeOf = (name) => page.textContent(`${byId('space-row')}[data-name="${name}"] ${byId('space-change')}`);
  assert.equal((await changeOf('Videos')).trim(), '+1.5 MB');
  assert.equal((await changeOf('Projects')).trim(), 'no change');
  assert.deepEqual(await rows(), ['Projects', 'Videos', 'notes.txt']);
  await page.click(byId('space-sort-change'));
  assert.deepEqual(await rows(), ['Videos', 'Projects', 'notes.txt']);
  await shoot('windows-space-growth-980x680');
  await page.click(byId('space-sort-size'));

  const largest = () => page.$$eval(byId('space-largest-row'), (rs) => rs.map((r) => r.dataset.name));
  await page.waitForSelector(byId('space-largest-row'));
  assert.deepEqual((await largest()).slice(0, 4), ['big.bin', 'film.mkv', 'more.mkv', 'inner.bin']);

  await page.click(byId('space-view-treemap'));
  await page.waitForSelector(`${byId('space-tile')}[data-depth="1"][data-name="Projects"]`);
  const box = await page.locator(`${byId('space-tile')}[data-depth="1"][data-name="Projects"]`).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 8);
  await hereIs('Projects');
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="space-largest-row"]')].map((r) => r.dataset.name)[0] === 'big.bin');
  assert.equal((await largest()).includes('film.mkv'), false);
  await shoot('windows-space-treemap-980x680');
  await page.click(byId('space-crumb'));
  await hereIs('home');
  await page.click(byId('space-view-rings'));

  // The dialog's test answer names the home folder: no file is written over a folder.
  await page.click(byId('space-export'));
  await page.waitForSelector(byId('space-error'));
  assert.equal((await page.textContent(byId('space-error'))).trim(), `A folder has that name: ${windowsPath(home)}`);
  assert.ok(statSync(home).isDirectory());
});
