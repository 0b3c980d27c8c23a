// The disk usage map in the real window: reached from the dashboard's storage card, it measures
// the fixture home, goes down two levels by a ring segment and a row, and back by the
// breadcrumb. Screenshots of the chart at the window's first size and at a large one.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { put } from './fixture.mjs';
import { scratchHome, startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;
// Copies of the chart's screenshots for people to look at, when asked for.
const shots = process.env.KLARIX_SPACE_SHOTS;

let fx;
let app;

const KB = 1024;

before(async () => {
  fx = scratchHome('screens-space');
  const h = (...p) => path.join(fx.home, ...p);
  // Sizes in whole blocks, so that what a file takes is its length.
  put(h('Projects', 'alpha', 'big.bin'), 3072 * KB);
  put(h('Projects', 'alpha', 'deep', 'inner.bin'), 1024 * KB);
  put(h('Projects', 'alpha', 'deep', 'small.bin'), 64 * KB);
  put(h('Projects', 'beta', 'x.bin'), 512 * KB);
  put(h('Videos', 'film.mkv'), 2048 * KB);
  put(h('notes.txt'), 8 * KB);
  // The folder dialog answers with the Projects folder without showing itself.
  app = await startKlarix({ ...fx.env, KLARIX_TEST_CHOOSE_PATH: h('Projects') });
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

// What `du` says a folder takes, in bytes.
const du = (folder) => Number(execFileSync('du', ['-x', '-s', '-B1', folder], { encoding: 'utf8' }).split('\t')[0]);

const rows = () => app.run(`return [...document.querySelectorAll('[data-testid="space-row"]')].map((r) => r.dataset.name)`);
const here = async () => (await app.text(tid('space-crumb-here'))).trim();

// Clicks a ring segment where a person would: at the middle of its arc, with the pointer.
async function clickSegment(selector) {
  await app.waitFor(selector);
  const at = await app.run(`const p = document.querySelector(arguments[0]);
    const [x, y] = p.dataset.mid.split(' ').map(Number);
    const m = p.getScreenCTM();
    const pt = { x: Math.round(m.a * x + m.c * y + m.e), y: Math.round(m.b * x + m.d * y + m.f) };
    return { ...pt, hit: document.elementFromPoint(pt.x, pt.y) === p };`, selector);
  assert.ok(at.hit, `the middle of ${selector} is the segment itself`);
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
}

async function shoot(name) {
  await app.run(`for (let e = document.querySelector('[data-testid="space-view"]'); e; e = e.parentElement) e.scrollTop = 0;
    window.scrollTo(0, 0);`);
  const file = await app.paintedScreenshot(name);
  if (shots) {
    mkdirSync(shots, { recursive: true });
    copyFileSync(file, path.join(shots, `${name}.png`));
  }
}

test('"Explore" on the storage card opens the Disk Usage view, the first of Utilities', async () => {
  await app.dashboardFigures();
  await app.click(tid('dashboard-explore'));
  await app.waitFor(tid('space-view'));
  assert.equal(await app.run(`return document.querySelector('[data-testid="subtab-space"]').getAttribute('aria-selected')`), 'true');
  const tabs = await app.run(`return [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent.trim())`);
  assert.equal(tabs[0], 'Disk Usage');
  assert.equal(await app.run(`return document.querySelector('[data-testid="space-input"]').value`), '~');
});

test('measures the home, goes down two levels and back by the breadcrumb', async () => {
  await app.resize(980, 680);
  await app.click(tid('space-measure'));
  await app.waitFor(tid('space-chart'));
  await app.until(`return document.querySelectorAll('[data-testid="space-segment"][data-depth="2"]').length > 0`);
  assert.equal(await here(), path.basename(fx.home));
  const totals = await app.text(tid('space-totals'));
  assert.ok(totals.startsWith(`${fx.home}:`), totals);
  const first = await rows();
  assert.deepEqual(first.slice(0, 2), ['Projects', 'Videos']);
  // The largest row takes what du says it takes.
  const projects = await app.run(`return document.querySelector('[data-testid="space-row"][data-name="Projects"]').innerText`);
  // In the platform's units: 1 MB is 1,000,000 bytes, as the file manager says.
  const mb = (du(path.join(fx.home, 'Projects')) / 1e6).toFixed(1);
  assert.ok(projects.includes(`${mb} MB`), `${projects} / ${mb} MB`);
  await shoot('space-home-980x680');

  // Down by the chart: the Projects segment of the first ring.
  await clickSegment(`[data-testid="space-segment"][data-depth="1"][data-name="Projects"]`);
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'Projects'`);
  assert.deepEqual(await rows(), ['alpha', 'beta']);
  // Down by the list: the alpha row.
  await app.click(`[data-testid="space-row"][data-name="alpha"] .space-name`);
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'alpha'`);
  assert.deepEqual(await rows(), ['big.bin', 'deep']);
  const crumbs = await app.run(`return [...document.querySelectorAll('[data-testid="space-crumbs"] button, [data-testid="space-crumb-here"]')].map((c) => c.textContent.trim())`);
  assert.deepEqual(crumbs, [path.basename(fx.home), 'Projects', 'alpha']);
  await shoot('space-alpha-980x680');

  await app.resize(1400, 900);
  await shoot('space-alpha-1400x900');

  // Back to the measured folder by its breadcrumb step.
  await app.click(tid('space-crumb'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() !== 'alpha'`);
  assert.equal(await here(), path.basename(fx.home));
  assert.deepEqual((await rows()).slice(0, 2), ['Projects', 'Videos']);
  // The centre names the folder shown, not what the pointer last rested on elsewhere.
  const name = path.basename(fx.home);
  const centre = await app.run(`return document.querySelector('.space-centre-name').textContent`);
  assert.equal(centre, name.length <= 14 ? name : `${name.slice(0, 13)}…`);
  await shoot('space-home-1400x900');
  await app.resize(980, 680);
});

test('a folder goes to the Trash after asking, the figures follow without measuring again, and Undo puts it back', async () => {
  const beta = path.join(fx.home, 'Projects', 'beta');
  const trash = path.join(fx.env.XDG_DATA_HOME, 'Trash');
  const projectsText = () => app.run(`return document.querySelector('[data-testid="space-row"][data-name="Projects"] .space-num').textContent`);
  const before = await projectsText();
  const homeTotals = await app.text(tid('space-totals'));
  await app.click(`[data-testid="space-row"][data-name="Projects"] .space-name`);
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'Projects'`);
  const totals = await app.text(tid('space-totals'));

  await app.click(`[data-testid="space-row"][data-name="beta"] [data-testid="space-trash"]`);
  const asked = await app.dialog();
  assert.match(asked.text, /^Move the folder “beta” and everything in it \(.+\) to the Trash\? You can undo this\.$/);
  await app.answerDialog(true);
  await app.waitFor(tid('space-notice'));
  assert.match(await app.text(tid('space-notice')), /^Moved “beta” \(.+\) to the Trash\./);
  assert.equal(existsSync(beta), false);
  assert.deepEqual(readdirSync(path.join(trash, 'files')), ['beta']);
  assert.deepEqual(await rows(), ['alpha']);
  // The measured folder's totals: the Trash lies inside the home, so nothing left it.
  assert.equal(await app.text(tid('space-totals')), totals);
  await app.click(tid('space-crumb'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() !== 'Projects'`);
  assert.notEqual(await projectsText(), before);
  // The Trash is inside the measured home: nothing left it, and its total says so.
  assert.equal(await app.text(tid('space-totals')), homeTotals);
  await app.paintedScreenshot('space-after-move');

  await app.click(tid('space-undo'));
  await app.until(`return /^Restored 1 item\./.test(document.querySelector('[data-testid="space-notice"]')?.textContent ?? '')`);
  assert.equal(existsSync(path.join(beta, 'x.bin')), true);
  assert.deepEqual(readdirSync(path.join(trash, 'files')), []);
  // Counted where it is again, without measuring again.
  assert.equal((await app.text(tid('space-notice'))).trim(), 'Restored 1 item.');
  await app.until(`return document.querySelector('[data-testid="space-row"][data-name="Projects"] .space-num').textContent === arguments[0]`, 5000, before);
  assert.equal(await app.text(tid('space-totals')), homeTotals);
  await app.click(`[data-testid="space-row"][data-name="Projects"] .space-name`);
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'Projects'`);
  assert.deepEqual(await rows(), ['alpha', 'beta']);
  await app.paintedScreenshot('space-after-undo');
  await app.click(tid('space-crumb'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() !== 'Projects'`);
});

test('"Choose folder…" puts the folder picked in the system dialog into the field', async () => {
  await app.click(tid('space-choose'));
  await app.until(`return document.querySelector('[data-testid="space-input"]').value !== '~'`);
  assert.equal(await app.run(`return document.querySelector('[data-testid="space-input"]').value`), path.join(fx.home, 'Projects'));
  await app.click(tid('space-measure'));
  await app.until(`return document.querySelector('[data-testid="space-crumb-here"]')?.textContent.trim() === 'Projects'`);
  assert.deepEqual(await rows(), ['alpha', 'beta']);
});

test('a folder that is not there is said to be missing', async () => {
  const missing = path.join(fx.home, 'not-there');
  await app.type(tid('space-input'), missing);
  await app.click(tid('space-measure'));
  await app.waitFor(tid('space-error'));
  assert.equal((await app.text(tid('space-error'))).trim(), `No such folder: ${missing}`);
});
