// The disk map's second look in the real window: what grew since the last map of the folder
// (and sorting by it), the treemap and its drill-down, the largest files of the folder shown,
// and the map exported for ncdu and opened again, from this window's export and from ncdu's
// own. The file dialog answers with one file (KLARIX_TEST_CHOOSE_PATH): the export writes it,
// the import reads it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { formatBytes, put } from './fixture.mjs';
import { scratchHome, startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;
const KB = 1024;

let fx;
let app;
let mapFile;
// The totals line of the window's own second map of the home.
let measuredTotals;

before(async () => {
  fx = scratchHome('screens-space-map');
  const h = (...p) => path.join(fx.home, ...p);
  put(h('Projects', 'alpha', 'big.bin'), 3072 * KB);
  put(h('Projects', 'alpha', 'deep', 'inner.bin'), 1024 * KB);
  put(h('Projects', 'beta', 'x.bin'), 1200 * KB);
  put(h('Videos', 'film.mkv'), 2048 * KB);
  put(h('notes.txt'), 8 * KB);
  mapFile = path.join(fx.home, '..', `${path.basename(fx.home)}-map.json`);
  app = await startKlarix({ ...fx.env, KLARIX_TEST_CHOOSE_PATH: mapFile });
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
  if (mapFile) rmSync(mapFile, { force: true });
});

const rows = () => app.run(`return [...document.querySelectorAll('[data-testid="space-row"]')].map((r) => r.dataset.name)`);
// The order of the fixture's own folders among the rows: the home's .cache, where the window's
// engine writes as it runs, may grow between two maps and take a place among them.
const fixtureOrder = async () => (await rows()).filter((name) => ['Projects', 'Videos', 'Music'].includes(name));
const here = async () => (await app.text(tid('space-crumb-here'))).trim();
const changeOf = (name) =>
  app.run(`return document.querySelector('[data-testid="space-row"][data-name="${name}"] [data-testid="space-change"]')?.textContent ?? null`);

async function measureHome() {
  await app.click(tid('space-measure'));
  await app.until(`return !document.querySelector('[data-testid="space-progress"]') && document.querySelectorAll('[data-testid="space-row"]').length > 0`);
}

test('a second map of the home tells what grew, shrank, came and went, and sorts by it', async () => {
  await app.resize(820, 560);
  await app.dashboardFigures();
  await app.click(tid('dashboard-explore'));
  await app.waitFor(tid('space-view'));
  await measureHome();
  // The first map of a folder has nothing to be compared with.
  assert.equal(await app.run(`return document.querySelector('[data-testid="space-since"]')`), null);

  put(path.join(fx.home, 'Videos', 'more.mkv'), 1200 * KB);
  put(path.join(fx.home, 'Music', 'album.flac'), 1536 * KB);
  execFileSync('rm', ['-r', path.join(fx.home, 'Projects', 'beta')]);
  await measureHome();
  await app.waitFor(tid('space-since'));
  const day = new Date().toLocaleDateString('en-GB', { day: 'numeric', month: 'short' });
  assert.equal((await app.text(tid('space-since'))).trim(), `Compared with the map of ${day}`);
  assert.deepEqual(await fixtureOrder(), ['Projects', 'Videos', 'Music']);
  assert.match(await changeOf('Videos'), /^\+1\.2 MB$/);
  assert.equal(await changeOf('Music'), 'new');
  assert.equal(await changeOf('Projects'), '−1.2 MB');
  assert.equal(await changeOf('notes.txt'), '', 'a file is not compared');
  const title = await app.run(`return document.querySelector('[data-testid="space-row"][data-name="Videos"] [data-testid="space-change"]').title`);
  assert.equal(title, `+1.2 MB since ${day}`);

  await app.click(tid('space-sort-change'));
  assert.deepEqual(await fixtureOrder(), ['Music', 'Videos', 'Projects']);
  await app.paintedScreenshot('space-growth-820x560');
  await app.resize(1400, 900);
  await app.paintedScreenshot('space-growth-1400x900');
  await app.click(tid('space-sort-size'));
  assert.deepEqual(await fixtureOrder(), ['Projects', 'Videos', 'Music']);

  // A folder gone since the last map is listed as gone, in its folder.
  await app.click(`[data-testid="space-row"][data-name="Projects"] .space-name`);
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'Projects'`);
  await app.waitFor(`[data-testid="space-gone"][data-name="beta"]`);
  await app.click(tid('space-crumb'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() !== 'Projects'`);
});

test('the treemap beside the list goes down by a click and back by the breadcrumb', async () => {
  await app.click(tid('space-view-treemap'));
  await app.waitFor(tid('space-treemap'));
  assert.equal(await app.run(`return document.querySelector('[data-testid="space-chart"]')`), null);
  const tiles = await app.run(`return [...document.querySelectorAll('[data-testid="space-tile"][data-depth="1"]')].map((t) => [t.dataset.name, t.getBBox().width * t.getBBox().height])`);
  // Each first-level tile's area follows its size: the largest folder has the largest tile.
  assert.equal(tiles.sort((a, b) => b[1] - a[1])[0][0], 'Projects');
  assert.ok(await app.run(`return document.querySelectorAll('[data-testid="space-tile"][data-depth="2"]').length > 0`), 'the folders show what is in them');
  await app.paintedScreenshot('space-treemap-1400x900');

  // A click on the middle of the Projects tile, where a person would click.
  const at = await app.run(`const r = document.querySelector('[data-testid="space-tile"][data-depth="1"][data-name="Projects"]').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 8) };`);
  await app.cmd('POST', '/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    }],
  });
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'Projects'`);
  await app.until(`return [...document.querySelectorAll('[data-testid="space-tile"][data-depth="1"]')].map((t) => t.dataset.name).join() === 'alpha'`);
  await app.resize(820, 560);
  await app.paintedScreenshot('space-treemap-820x560');
  await app.click(tid('space-crumb'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === arguments[0]`, 5000, path.basename(fx.home));
  await app.click(tid('space-view-rings'));
  await app.waitFor(tid('space-chart'));
});

test('the largest files of the folder shown are listed under the map, and follow it down', async () => {
  await app.waitFor(tid('space-largest-row'));
  const names = () => app.run(`return [...document.querySelectorAll('[data-testid="space-largest-row"]')].map((r) => r.dataset.name)`);
  assert.deepEqual((await names()).slice(0, 4), ['big.bin', 'film.mkv', 'album.flac', 'more.mkv']);
  await app.click(`[data-testid="space-row"][data-name="Videos"] .space-name`);
  await app.until(`return [...document.querySelectorAll('[data-testid="space-largest-row"]')].map((r) => r.dataset.name).join() === 'film.mkv,more.mkv'`);
  assert.match(await app.text(tid('space-largest')), /^Largest files in Videos/);
  await app.resize(1400, 900);
  await app.run(`document.querySelector('[data-testid="space-largest"]').scrollIntoView()`);
  await app.paintedScreenshot('space-largest-1400x900');
  await app.click(tid('space-crumb'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() !== 'Videos'`);
});

// ncdu's own reading of a file: its export of what it read (the same document when it read it
// whole).
const ncduReads = (file) => JSON.parse(execFileSync('ncdu', ['-0', '-f', file, '-o', '-'], { encoding: 'utf8' }));

test('the map exported for ncdu is read by ncdu, and opens again in the window, shown only', async () => {
  await app.click(tid('space-export'));
  await app.waitFor(tid('space-notice'));
  assert.match(await app.text(tid('space-notice')), new RegExp(`^Exported the map to ${mapFile.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} \\(`));
  const ours = JSON.parse(readFileSync(mapFile, 'utf8'));
  assert.equal(ours[0], 1);
  assert.equal(ours[3][0].name, fx.home);
  assert.deepEqual(ncduReads(mapFile)[3], ours[3]);

  const totals = await app.text(tid('space-totals'));
  measuredTotals = totals;
  await app.click(tid('space-import'));
  await app.waitFor(tid('space-imported'));
  assert.equal((await app.text(tid('space-imported'))).trim(), `Opened from ${mapFile}. This map is shown only: its items cannot be opened or moved from here.`);
  assert.equal(await app.text(tid('space-totals')), totals);
  assert.deepEqual(await fixtureOrder(), ['Projects', 'Videos', 'Music']);
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="space-trash"], [data-testid="space-open"], [data-testid="space-largest-open"]').length`), 0);
  await app.resize(820, 560);
  await app.paintedScreenshot('space-imported-820x560');
});

test('odd names of a file are shown and never acted on; a file ncdu wrote opens as the map; a broken one is refused', async () => {
  // Names that would reach elsewhere if they were paths.
  const victim = path.join(fx.home, 'Videos', 'film.mkv');
  writeFileSync(mapFile, JSON.stringify([1, 2, { progname: 'ncdu' }, [
    { name: '/srv/data', asize: 4096, dsize: 4096 },
    { name: '../../Videos/film.mkv', asize: 5000, dsize: 8192 },
    { name: victim, asize: 10, dsize: 4096 },
    [{ name: 'sub/dir', asize: 4096, dsize: 4096 }, { name: '..', asize: 1, dsize: 4096 }],
  ]]));
  await app.click(tid('space-import'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'data'`);
  assert.deepEqual((await rows()).sort(), ['../../Videos/film.mkv', victim, 'sub/dir'].sort());
  await app.click(`[data-testid="space-row"][data-name="sub/dir"] .space-name`);
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'sub/dir'`);
  assert.deepEqual(await rows(), ['..']);
  assert.ok(existsSync(victim));
  await app.resize(1400, 900);
  await app.paintedScreenshot('space-imported-names-1400x900');

  // ncdu's own export of the home: the same totals as the window's own measurement.
  execFileSync('ncdu', ['-0', '-x', '-o', mapFile, fx.home]);
  await app.click(tid('space-import'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === arguments[0]`, 5000, path.basename(fx.home));
  assert.deepEqual((await rows()).slice(0, 2), ['Projects', 'Videos']);
  // What ncdu counted, as the window writes it (no file of the home has a second name).
  let taken = 0;
  const add = (item) => (Array.isArray(item) ? item.forEach(add) : (taken += item.dsize ?? 0));
  add(JSON.parse(readFileSync(mapFile, 'utf8'))[3]);
  assert.ok((await app.text(tid('space-totals'))).startsWith(`${fx.home}: ${formatBytes(taken)} on disk`), measuredTotals);

  writeFileSync(mapFile, '[1,2,{},[[{"name":"x"}]]]');
  await app.click(tid('space-import'));
  await app.waitFor(tid('space-error'));
  assert.equal((await app.text(tid('space-error'))).trim(), 'The file is not an ncdu export: a folder starts with a folder, not its own entry.');
  // The map shown before stays.
  assert.deepEqual((await rows()).slice(0, 2), ['Projects', 'Videos']);
});
