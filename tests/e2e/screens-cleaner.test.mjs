// The Dashboard tab as a user drives it: scan a fixture home, review what was found, clean it
// to the Trash and then for good, and see the lifetime tally on the Account screen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { blocksOf, fixtureHome, formatBytes, put } from './fixture.mjs';
import { startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;
const NAMES = {
  crash_dumps: 'Crash dumps & error reports',
  edge: 'Microsoft Edge cache',
  brave: 'Brave cache',
};
// The category the user leaves unchecked in the first clean.
const KEPT = 'firefox';
// Old downloads are personal files: never ticked by default.
const UNTICKED = ['downloads'];
const tickedByDefault = (id) => !UNTICKED.includes(id);

let fx;
let app;

before(async () => {
  fx = fixtureHome('screens-cleaner');
  app = await startKlarix(fx.env);
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

const found = () => Object.keys(fx.junk);
const totalBytes = (ids) => ids.reduce((n, id) => n + fx.bytes(id), 0);
const totalOnDisk = (ids) => ids.reduce((n, id) => n + fx.onDisk(id), 0);
const totalFiles = (ids) => ids.reduce((n, id) => n + fx.count(id), 0);

/** The original paths of everything in the fixture's Trash, from its .trashinfo records. */
function trashedPaths() {
  const info = path.join(fx.trash, 'info');
  if (!existsSync(info)) return [];
  return readdirSync(info).map((name) => {
    const text = readFileSync(path.join(info, name), 'utf8');
    return decodeURIComponent(/^Path=(.*)$/m.exec(text)[1]);
  });
}

// The cleaner tab, as it now stands (the dashboard before the first scan, the last scan's
// results or clean outcome after it).
async function openDashboard() {
  await app.click(tid('tab-cleaner'));
  await app.waitFor(`${tid('dashboard')}, ${tid('results-view')}, ${tid('done-view')}`);
}

test('the dashboard before any scan shows measured figures and no invented sizes', async () => {
  await app.waitFor(tid('dashboard'));
  assert.equal((await app.text(tid('dashboard-clean'))).trim(), 'SCAN NOW');
  for (const row of ['system', 'temp', 'browsers']) assert.match(await app.text(tid(`recommendation-${row}`)), /Not scanned[\s\S]*—/i);
  // The startup tile counts the fixture's two autostart entries.
  await app.until(`return document.querySelector('[data-testid="startup-count"]').innerText.trim() === '2'`);
  await app.until(`return /^Drive \\/ · Total \\d/.test(document.querySelector('[data-testid="storage-drive"]').innerText.trim())`);
  // No verdict on the computer before a scan has looked at it.
  assert.equal((await app.text(tid('pc-status'))).trim(), 'Not scanned yet. A scan only reads; nothing is removed until you choose it.');
  assert.doesNotMatch(await app.text(tid('dashboard')), /Welcome back|PC Status/);
  await app.paintedScreenshot('cleaner-dashboard');
});

test('leaving the tab during a scan keeps it: the next visit shows it running or its results', async () => {
  // Many small files make the scan last long enough to leave it half-way.
  // (The yarn cache has no minimum age, so the files need no back-dating; touch makes them
  // far faster than one call per file from here.)
  const many = path.join(fx.env.XDG_CACHE_HOME, 'yarn', 'v6');
  mkdirSync(many, { recursive: true });
  execFileSync('sh', ['-c', 'mkdir $(seq -f "pkg-%g" 0 79) && for d in pkg-*; do seq -f "$d/f%g" 0 499; done | xargs touch'],
    { cwd: many });
  try {
    // Leave as soon as the scan is under way: in the same page turn as the click's result.
    const left = await app.exec(`
      document.querySelector('[data-testid="quick-scan"]').click();
      for (let i = 0; i < 1000 && !document.querySelector('[data-testid="scanning-view"]'); i++)
        await new Promise((r) => setTimeout(r, 5));
      if (!document.querySelector('[data-testid="scanning-view"]')) return 'no scanning view';
      document.querySelector('[data-testid="tab-optimization"]').click();
      return 'left';`);
    assert.equal(left, 'left');
    await app.waitFor(tid('memory-view'));
    await app.click(tid('tab-cleaner'));
    // The scan is still shown: running, or already with its results. Never the idle dashboard.
    const state = await app.run(`return {
      dashboard: !!document.querySelector('[data-testid="dashboard"]'),
      running: !!document.querySelector('[data-testid="scanning-view"]'),
      results: !!document.querySelector('[data-testid="results-view"]'),
    }`);
    assert.equal(state.dashboard, false);
    assert.ok(state.running || state.results, JSON.stringify(state));
    if (state.running) await app.paintedScreenshot('cleaner-scanning');
    await app.waitFor(tid('results-view'), 60000);
    assert.ok(await app.run(`return !!document.querySelector('[data-testid="category-dev_caches"]')`));
    const stored = JSON.parse(await app.run(`return localStorage.getItem('klarix_last_scan')`));
    assert.ok(stored.categories.dev_caches >= 0 && typeof stored.at === 'number');
    assert.match((await app.text(tid('status-pill'))).trim(), /^Scanned just now$/);
  } finally {
    rmSync(path.join(fx.env.XDG_CACHE_HOME, 'yarn'), { recursive: true, force: true });
  }
});

// Many small files in the yarn cache (no minimum age, so touch makes them, far faster than one
// call per file from here): a scan of them lasts long enough to be watched and stopped.
function manyFiles() {
  const many = path.join(fx.env.XDG_CACHE_HOME, 'yarn', 'v6');
  mkdirSync(many, { recursive: true });
  execFileSync('sh', ['-c', 'mkdir $(seq -f "pkg-%g" 0 79) && for d in pkg-*; do seq -f "$d/f%g" 0 499; done | xargs touch'],
    { cwd: many });
  return () => rmSync(path.join(fx.env.XDG_CACHE_HOME, 'yarn'), { recursive: true, force: true });
}

// Starts a scan from the results and records what its card shows at every change: the bar's
// share (empty when it has no length), the area, the bytes and the files found so far. With
// `stop`, presses Stop as soon as the card is up.
async function watchScan({ stop = false } = {}) {
  return app.exec(`
    const seen = [];
    const record = () => {
      const bar = document.querySelector('[data-testid="scan-progress-bar"]');
      if (!bar) return;
      seen.push({
        share: bar.dataset.share,
        moving: bar.classList.contains('indeterminate'),
        area: document.querySelector('[data-testid="scanning-view-area"]').innerText.trim(),
        bytes: document.querySelector('[data-testid="scan-bytes"]').innerText.trim(),
        count: document.querySelector('[data-testid="scan-count"]').innerText.trim(),
      });
    };
    const watch = new MutationObserver(record);
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    const old = document.querySelector('[data-testid="results-view"]');
    document.querySelector('[data-testid="rescan-button"]').click();
    for (let i = 0; i < 2000 && !document.querySelector('[data-testid="scanning-view"]'); i++)
      await new Promise((r) => setTimeout(r, 5));
    record();
    if (${stop}) document.querySelector('[data-testid="scan-stop"]').click();
    for (let i = 0; i < 12000; i++) {
      const r = document.querySelector('[data-testid="results-view"]');
      if (r && r !== old) break;
      await new Promise((r) => setTimeout(r, 5));
    }
    watch.disconnect();
    return seen;`);
}

test('the scan measures its bar in bytes against the last scan, names the area it checks, and stops', async () => {
  await openDashboard();
  await scanToResults();
  const expected = JSON.parse(await app.run(`return localStorage.getItem('klarix_last_scan')`));
  const lastTotal = Object.values(expected.categories).reduce((n, b) => n + b, 0);
  const removeMany = manyFiles();
  const rect = await app.cmd('GET', '/window/rect');
  try {
    // With a last scan: the bar is the bytes found so far against its total.
    const seen = await watchScan();
    assert.ok(seen.length > 0, 'no scanning card seen');
    for (const s of seen) {
      assert.equal(s.moving, false, JSON.stringify(s));
      assert.ok(Number(s.share) >= 0 && Number(s.share) <= 0.99, JSON.stringify(s));
      assert.match(s.count, new RegExp(`^found so far in [\\d,]+ files? · the last scan found ${formatBytes(lastTotal).replace('.', '\\.')}$`));
      assert.match(s.area, /^Checking .+|^Finishing…$/);
    }
    assert.ok(seen.some((s) => /^Checking [A-Z]/.test(s.area)), JSON.stringify(seen));
    // The share grows with the bytes found; none is made up from areas counted.
    const shares = seen.map((s) => Number(s.share));
    assert.deepEqual(shares, [...shares].sort((a, b) => a - b));

    // The first scan has nothing to measure against: the bar moves without a length. Stop
    // ends it with what was found until then.
    await app.run(`localStorage.removeItem('klarix_last_scan')`);
    const first = await watchScan({ stop: true });
    assert.ok(first.length > 0);
    for (const s of first) {
      assert.equal(s.moving, true, JSON.stringify(s));
      assert.equal(s.share, '');
      assert.match(s.count, /^found so far in [\d,]+ files?$/);
    }
    await app.waitFor(tid('scan-stopped-note'));
    assert.match(await app.text(tid('scan-stopped-note')), /^The scan was stopped/);

    // Pictures of the card at each size, with a bar against the last scan and without one.
    // The scan of the fixture is over in a blink: its answer is held back in the page (the
    // window's message handler is the seam) and the card shown as it stood half-way, by its
    // own event of that moment given again.
    await app.run(`
      const handler = window.webkit.messageHandlers.klarix;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        if (message.op !== 'invoke' || message.cmd !== 'scan_start') return post(message);
        return post(message).then((reply) => new Promise((resolve) => { window.__releaseScan = () => resolve(reply); }));
      };
      window.__scanEvents = [];
      window.__KLARIX_BRIDGE__.listen('scan://progress', (e) => window.__scanEvents.push(e.payload));`);
    for (const [width, height, first] of [[820, 560, false], [980, 680, false], [1400, 900, false], [820, 560, true], [1400, 900, true]]) {
      await app.resize(width, height);
      await app.run(first ? `localStorage.removeItem('klarix_last_scan')` : `localStorage.setItem('klarix_last_scan', arguments[0])`,
        JSON.stringify(expected));
      await app.run(`window.__releaseScan = null; window.__scanEvents = [];
        window.__oldResults = document.querySelector('[data-testid="results-view"]');
        document.querySelector('[data-testid="rescan-button"]').click()`);
      await app.until(`return window.__releaseScan !== null`, 30000);
      await app.run(`const events = window.__scanEvents.filter((p) => p.walking_name);
        window.__klarixEmit('scan://progress', events[Math.floor(events.length / 2)])`);
      await app.waitFor(tid('scanning-view'));
      assert.match(await app.text(tid('scanning-view-area')), /^Checking /);
      await app.paintedScreenshot(`cleaner-scanning-${first ? 'first-' : ''}${width}x${height}`);
      await app.run(`window.__releaseScan()`);
      await app.until(`const r = document.querySelector('[data-testid="results-view"]'); return r && r !== window.__oldResults`, 30000);
    }
  } finally {
    removeMany();
    // The message handler as the window made it: later scans answer at once again.
    await app.run(`delete window.webkit.messageHandlers.klarix.postMessage; window.__releaseScan?.()`);
    await app.run(`localStorage.setItem('klarix_last_scan', arguments[0])`, JSON.stringify(expected));
    await app.resize(rect.width, rect.height);
  }
});

// Pictures of the view now shown at the three window sizes it is looked at in, the window then
// as it was.
async function shootAtSizes(name) {
  const rect = await app.cmd('GET', '/window/rect');
  for (const [width, height] of [[820, 560], [980, 680], [1400, 900]]) {
    await app.resize(width, height);
    await app.paintedScreenshot(`${name}-${width}x${height}`);
  }
  await app.resize(rect.width, rect.height);
}

async function scanToResults() {
  // Every text the scanning view shows is recorded, however briefly it is up.
  await app.run(`
    window.__seenProgress = [];
    const record = () => {
      const count = document.querySelector('[data-testid="scan-count"]');
      const title = document.querySelector('[data-testid="scan-title"]');
      const pill = document.querySelector('[data-testid="status-pill"]');
      if (title) window.__seenProgress.push(title.innerText + ' | ' + (count ? count.innerText : '') + ' | ' + pill.innerText.trim());
    };
    window.__progressObserver?.disconnect();
    window.__progressObserver = new MutationObserver(record);
    window.__progressObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`);
  // From the dashboard before the first scan, from the last results or clean outcome after it.
  const start = await app.run(`return ['quick-scan', 'rescan-button', 'rescan-after-clean']
      .find((id) => document.querySelector('[data-testid="' + id + '"]'))`);
  await app.run(`window.__oldResults = document.querySelector('[data-testid="results-view"]')`);
  await app.click(tid(start));
  await app.until(`const r = document.querySelector('[data-testid="results-view"]'); return r && r !== window.__oldResults`, 30000);
  return app.run(`window.__progressObserver.disconnect(); return window.__seenProgress`);
}

test('a clean that fails returns to the review with the banner and removes nothing', async () => {
  await openDashboard();
  await scanToResults();
  await app.clickCentered(tid(`category-${KEPT}-checkbox`));
  // The page serialises the arguments of every call with JSON.stringify on their way to the
  // back end; wrapping it is the one seam that needs no change to the product. It adds a
  // category id the catalogue does not know, as if the category had gone since the scan.
  await app.run(`
    const original = JSON.stringify;
    window.__restoreStringify = () => { JSON.stringify = original; };
    JSON.stringify = function (value, ...rest) {
      if (value && Array.isArray(value.ids) && typeof value.useTrash === 'boolean')
        value = { ...value, ids: [...value.ids, 'retired_category'] };
      return original.call(this, value, ...rest);
    };`);
  try {
    await app.click(tid('clean-button'));
    const banner = await app.waitFor(tid('error-banner'));
    assert.equal((await app.cmd('GET', `/element/${banner}/text`)).trim(), 'Not found: retired_category');
  } finally {
    await app.run(`window.__restoreStringify()`);
  }
  await app.waitFor(tid('results-view'));
  // The review is as it was: the same boxes checked, the trash box still on.
  // The user's categories and the dock (the System files group has its own clean).
  const boxes = await app.run(`return Object.fromEntries([...document.querySelectorAll('[data-testid$="-checkbox"]')]
      .filter((e) => !e.dataset.testid.startsWith('system-'))
      .map((e) => [e.dataset.testid, e.checked]))`);
  const expected = { 'use-trash-checkbox': true };
  for (const id of found()) expected[`category-${id}-checkbox`] = id !== KEPT && tickedByDefault(id);
  assert.deepEqual(boxes, expected);
  for (const files of Object.values(fx.junk)) for (const f of files) assert.ok(existsSync(f.path), f.path);
  assert.deepEqual(trashedPaths(), []);
  assert.equal(await app.run(`return localStorage.getItem('klarix_lifetime')`), null);
  await app.paintedScreenshot('cleaner-clean-failed');

  // With every card unchecked there is nothing to clean.
  for (const id of found().filter((id) => id !== KEPT && tickedByDefault(id))) await app.clickCentered(tid(`category-${id}-checkbox`));
  assert.equal((await app.text(tid('selected-bytes'))).trim(), '0 B selected');
  assert.equal((await app.text(tid('clean-button'))).trim(), 'Clean 0 B');
  assert.equal(await app.run(`return document.querySelector('[data-testid="clean-button"]').disabled`), true);
  // Ticked again, all but the one this suite leaves out; that choice is remembered.
  for (const id of found().filter((id) => id !== KEPT && tickedByDefault(id))) await app.clickCentered(tid(`category-${id}-checkbox`));
  await app.until(`return document.querySelector('[data-testid="clean-button"]').disabled === false`);
});

test('scan, review, clean to the Trash, clean for good, and the Account tally', async () => {
  await openDashboard();
  const progress = await scanToResults();
  // The whole scan's figures: files found so far, against what the last scan found; the pill
  // says a scan runs.
  assert.ok(progress.some((line) => /^Scanning… \| found so far in [\d,]+ files? · the last scan found [\d.]+ [kMG]?B \| Scanning…$/.test(line)), progress.join('\n'));
  for (const line of progress) assert.match(line, /\| Scanning…$/);

  // The header and one card per category with junk, largest first.
  const all = found();
  // The headline is what the clean would take: the ticked areas only.
  const ticked = all.filter(tickedByDefault);
  const chosen = ticked.filter((id) => id !== KEPT);
  assert.equal((await app.text(tid('results-total'))).trim(), formatBytes(totalBytes(chosen)));
  assert.match(await app.text(tid('results-line')),
    new RegExp(`^${totalFiles(chosen)} files in ${chosen.length} areas · found ${formatBytes(totalBytes(all))} in ${all.length} areas · scanned in \\d+\\.\\ds$`));
  const cards = await app.run(`return [...document.querySelectorAll('[data-testid^="category-"][data-testid$="-review"]')]
      .map((e) => e.dataset.testid.slice('category-'.length, -'-review'.length))`);
  // Old downloads come last, under their own heading.
  const bySize = [...all].filter((id) => id !== 'downloads').sort((a, b) => fx.bytes(b) - fx.bytes(a));
  assert.deepEqual(cards, [...bySize, 'downloads']);
  for (const id of all) {
    const text = await app.text(tid(`category-${id}`));
    assert.ok(text.includes(formatBytes(fx.bytes(id))), `${id}: ${text}`);
    assert.ok(text.includes(`${fx.count(id)} ${fx.count(id) === 1 ? 'file' : 'files'}`), `${id}: ${text}`);
  }
  // Only what is there is "clean": browsers that are not installed are not listed; the Trash,
  // empty so far, always is.
  const clean = [...(existsSync('/var/crash') ? [NAMES.crash_dumps] : []), 'Trash'];
  assert.equal((await app.text(tid('already-clean'))).trim(), `Already clean: ${clean.join(', ')}`);
  // The age rule: the fresh temp file and the ten-day-old download are not counted.
  assert.match(await app.text(tid('category-temp')), /(?<!\d)2 files/);
  assert.match(await app.text(tid('category-downloads')), /(?<!\d)1 file(?!s)/);
  // The card left out in the test before stays unticked after this scan, as do the areas that
  // are never ticked by default.
  assert.equal(await app.run(`return document.querySelector(arguments[0]).checked`, tid(`category-${KEPT}-checkbox`)), false);
  assert.equal((await app.text(tid('selected-bytes'))).trim(), `${formatBytes(totalBytes(chosen))} selected`);
  await app.paintedScreenshot('cleaner-results');

  // "Review files →" opens the Chrome card's full list: its folders, below each what goes.
  await app.clickCentered(tid('category-chrome-review'));
  await app.waitFor(tid('review-row'));
  const rows = await app.run(`return [...document.querySelectorAll('[data-testid="review-row"]')].map((r) => r.dataset.path)`);
  const chromeRoots = await app.run(`return [...document.querySelectorAll('[data-testid="review-row"]')].length`);
  assert.ok(chromeRoots >= 1, rows.join('\n'));
  for (const r of rows) assert.ok(fx.junk.chrome.some((f) => f.path === r || f.path.startsWith(r + path.sep)), r);
  assert.equal((await app.text(tid('review-category-total'))).trim(), `${formatBytes(fx.bytes('chrome'))} · ${fx.count('chrome')} files in this clean`);
  await app.paintedScreenshot('cleaner-review-chrome');
  await app.click(tid('review-close'));

  assert.equal((await app.text(tid('clean-button'))).trim(), `Clean ${formatBytes(totalBytes(chosen))}`);
  assert.match(await app.text(tid('action-dock')), /Move to Trash/);
  assert.equal((await app.text(tid('dock-split'))).trim(), 'all recoverable from the Trash');

  await app.click(tid('clean-button'));
  await app.waitFor(tid('done-view'));
  assert.equal((await app.text(tid('done-title'))).trim(), `${totalFiles(chosen)} files moved to the Trash`);
  assert.equal((await app.text(tid('done-trash-line'))).trim(),
    `${formatBytes(totalOnDisk(chosen))} moved to the Trash. Empty it whenever you want to reclaim the space.`);
  await app.paintedScreenshot('cleaner-done-trash');
  await shootAtSizes('cleaner-done-trash');

  // The chosen files are in the fixture's Trash; the unchecked categories and the young files
  // are where they were.
  const trashed = trashedPaths().sort();
  const chosenFiles = chosen.flatMap((id) => fx.junk[id].map((f) => f.path));
  assert.deepEqual(trashed, [...chosenFiles].sort());
  for (const f of chosenFiles) assert.ok(!existsSync(f), `still there: ${f}`);
  assert.equal(readdirSync(path.join(fx.trash, 'files')).length, chosenFiles.length);
  for (const f of [...fx.junk[KEPT], ...fx.junk.downloads]) assert.ok(existsSync(f.path), f.path);
  for (const f of fx.young) assert.ok(existsSync(f), f);

  // "Back to Dashboard" leads to the dashboard; a new scan finds the unchecked categories left,
  // and the Trash now holding what went there, not ticked.
  await app.click(tid('back-to-dashboard'));
  await app.waitFor(tid('dashboard'));
  await scanToResults();
  const left = await app.run(`return [...document.querySelectorAll('[data-testid$="-review"]')].map((e) => e.dataset.testid)`);
  // Old downloads come last, under their own heading.
  const leftSizes = { [KEPT]: fx.bytes(KEPT), trash: totalBytes(chosen) };
  const leftIds = [...Object.keys(leftSizes).sort((a, b) => leftSizes[b] - leftSizes[a]), 'downloads'];
  assert.deepEqual(left, leftIds.map((id) => `category-${id}-review`));
  // Nothing is ticked now: the Trash and old downloads are found but not counted as to clean.
  assert.equal((await app.text(tid('results-total'))).trim(), '0 B');
  assert.match(await app.text(tid('results-line')), new RegExp(`found ${formatBytes(fx.bytes(KEPT) + fx.bytes('downloads') + totalBytes(chosen))} in 3 areas`));
  assert.equal(await app.run(`return document.querySelector('[data-testid="category-trash-checkbox"]').checked`), false);
  // The card unticked before is still unticked.
  assert.equal((await app.text(tid('selected-bytes'))).trim(), '0 B selected');

  // The second clean deletes, after the question that says so.
  await app.clickCentered(tid(`category-${KEPT}-checkbox`));
  await app.click(tid('use-trash-checkbox'));
  assert.equal(await app.run(`return document.querySelector('[data-testid="use-trash-checkbox"]').checked`), false);
  assert.equal((await app.text(tid('clean-button'))).trim(), `Delete ${formatBytes(fx.bytes(KEPT))} permanently`);
  await app.click(tid('clean-button'));
  const asked = await app.dialog();
  assert.equal(asked.text, `Delete ${fx.count(KEPT)} files (${formatBytes(fx.bytes(KEPT))}) from 1 area permanently? This cannot be undone.`);
  await app.click(tid('dialog-confirm'));
  await app.waitFor(tid('done-view'));
  assert.equal((await app.text(tid('done-title'))).trim(), `${formatBytes(fx.onDisk(KEPT))} freed`);
  assert.equal((await app.text(tid('done-deleted-line'))).trim(), `${fx.count(KEPT)} files deleted permanently.`);
  assert.equal(await app.run(`return document.querySelector('[data-testid="undo-button"]')`), null);
  await app.paintedScreenshot('cleaner-done-deleted');
  for (const f of fx.junk[KEPT]) assert.ok(!existsSync(f.path), f.path);
  assert.equal(trashedPaths().length, chosenFiles.length);
  for (const f of fx.young) assert.ok(existsSync(f), f);

  // Both cleans are in the lifetime tally, the Trash apart from what was deleted.
  await app.click(tid('tab-account'));
  await app.waitFor(tid('account-screen'));
  await app.until(`return document.querySelector('[data-testid="lifetime-bytes"]').innerText.trim() !== '—'`);
  assert.equal((await app.text(tid('lifetime-bytes'))).trim(), formatBytes(fx.onDisk(KEPT)));
  assert.equal((await app.text(tid('lifetime-files'))).trim(), String(fx.count(KEPT)));
  assert.equal((await app.text(tid('lifetime-trashed-bytes'))).trim(), formatBytes(totalOnDisk(chosen)));
  assert.equal((await app.text(tid('lifetime-trashed-files'))).trim(), String(totalFiles(chosen)));
  await app.paintedScreenshot('account-after-cleans');
  await app.click(tid('open-about'));
  await app.waitFor(tid('about-klarix'));
  await app.until(`return document.querySelector('[data-testid="about-location"]').textContent !== '…'`);
  await app.paintedScreenshot('account-about');
  await app.click(tid('about-close'));
  await app.until(`return !document.querySelector('[data-testid="about-overlay"]')`);

  // Coming back to the tab shows the last outcome, not a fresh dashboard.
  await app.click(tid('tab-cleaner'));
  await app.waitFor(tid('done-view'));
  assert.equal((await app.text(tid('done-title'))).trim(), `${formatBytes(fx.onDisk(KEPT))} freed`);
  await app.paintedScreenshot('cleaner-outcome-after-return');

  // Emptying the Trash: ticked by hand, asked about, cancelled once, then done for good.
  await app.click(tid('rescan-after-clean'));
  await app.waitFor(tid('results-view'));
  await app.clickCentered(tid('category-trash-checkbox'));
  await app.until(`return document.querySelector('[data-testid="selected-bytes"]').innerText.trim() === arguments[0]`,
    5000, `${formatBytes(totalBytes(chosen))} selected`);
  // Emptying the Trash is no recoverable move: the dock says so, with "Move to Trash" off as
  // the clean before left it, and on.
  assert.equal((await app.text(tid('dock-split'))).trim(), 'all deleted for good');
  await app.click(tid('use-trash-checkbox'));
  assert.equal(await app.run(`return document.querySelector('[data-testid="use-trash-checkbox"]').checked`), true);
  assert.equal((await app.text(tid('dock-split'))).trim(), 'all deleted for good');
  await app.clickCentered(tid('category-downloads-checkbox'));
  assert.equal((await app.text(tid('dock-split'))).trim(),
    `${formatBytes(fx.bytes('downloads'))} recoverable · ${formatBytes(totalBytes(chosen))} deleted for good`);
  await app.paintedScreenshot('cleaner-dock-split');
  await app.clickCentered(tid('category-downloads-checkbox'));
  await app.click(tid('clean-button'));
  await app.waitFor(tid('dialog'));
  const question = (await app.text(tid('dialog-text'))).trim();
  assert.equal(question,
    `Empty the Trash? ${chosenFiles.length} files (${formatBytes(totalBytes(chosen))}) in the Trash will be deleted permanently. This cannot be undone.`);
  assert.equal((await app.text(tid('dialog-confirm'))).trim(), 'Empty Trash');
  await app.paintedScreenshot('cleaner-empty-trash-question');
  await app.click(tid('dialog-cancel'));
  await app.until(`return !document.querySelector('[data-testid="dialog"]')`);
  assert.ok(await app.run(`return !!document.querySelector('[data-testid="results-view"]')`));
  assert.equal(readdirSync(path.join(fx.trash, 'files')).length, chosenFiles.length);
  await app.click(tid('clean-button'));
  await app.waitFor(tid('dialog'));
  await app.click(tid('dialog-confirm'));
  await app.waitFor(tid('done-view'));
  assert.equal((await app.text(tid('done-title'))).trim(), `${formatBytes(totalOnDisk(chosen))} freed`);
  assert.equal(await app.run(`return document.querySelector('[data-testid="done-trash-note"]')`), null);
  assert.deepEqual(readdirSync(path.join(fx.trash, 'files')), []);
  assert.deepEqual(readdirSync(path.join(fx.trash, 'info')), []);
  for (const f of fx.junk.downloads) assert.ok(existsSync(f.path), f.path);
  // Pressed again, the tab leads to the dashboard.
  await app.click(tid('tab-cleaner'));
  await app.waitFor(tid('dashboard'));
});

test('after Clean and Undo the dashboard and the lifetime tally show the files back', async () => {
  // New junk in the one area this suite still ticks.
  const tempFiles = [put(path.join(fx.env.TMPDIR, 'undo-a.log'), 52_000), put(path.join(fx.env.TMPDIR, 'undo-b.log'), 31_000)];
  const tempBytes = 83_000;
  // What the two take on disk, which the clean frees and Undo takes back: whole blocks.
  const tempOnDisk = tempFiles.reduce((n, f) => n + blocksOf(f), 0);
  assert.notEqual(tempOnDisk, tempBytes);
  await app.click(tid('tab-account'));
  await app.waitFor(tid('account-screen'));
  await app.until(`return document.querySelector('[data-testid="lifetime-trashed-bytes"]').innerText.trim() !== '—'`);
  const before = {
    freed: (await app.text(tid('lifetime-bytes'))).trim(),
    trashed: (await app.text(tid('lifetime-trashed-bytes'))).trim(),
    trashedFiles: (await app.text(tid('lifetime-trashed-files'))).trim(),
  };

  await openDashboard();
  await scanToResults();
  assert.equal((await app.text(tid('results-total'))).trim(), formatBytes(tempBytes));
  await app.click(tid('clean-button'));
  await app.waitFor(tid('done-view'));
  assert.equal((await app.text(tid('done-title'))).trim(), '2 files moved to the Trash');
  for (const f of tempFiles) assert.ok(!existsSync(f), f);

  await app.click(tid('undo-button'));
  await app.waitFor(tid('undo-result'));
  assert.match(await app.text(tid('undo-result')), new RegExp(`^Undone: 2 files \\(${formatBytes(tempOnDisk).replace('.', '\\.')}\\) restored to where they were\\.`));
  for (const f of tempFiles) assert.ok(existsSync(f), f);
  // The areas it touched are measured again; then the dashboard shows the files back.
  await app.until(`return !document.querySelector('[data-testid="undo-measuring"]')`, 30000);
  await app.paintedScreenshot('cleaner-undo-done');
  await shootAtSizes('cleaner-undo-done');
  await app.click(tid('back-to-dashboard'));
  await app.waitFor(tid('dashboard'));
  await app.until(`return document.querySelector('[data-testid="recommendation-temp"] .rec-size').innerText.trim() === arguments[0]`,
    10000, formatBytes(tempBytes));
  // The headline counts what the next clean would take: the ticked area, not the unticked
  // old downloads.
  assert.equal((await app.text(tid('dashboard-clean'))).trim(), `CLEAN ${formatBytes(tempBytes)}`);
  assert.doesNotMatch(await app.text(tid('recommendations-card')), /Out of date|Measuring again/);
  await app.paintedScreenshot('cleaner-dashboard-after-undo');

  // The tally counts from the history: the move Undo put back is not in it.
  await app.click(tid('tab-account'));
  await app.waitFor(tid('account-screen'));
  await app.until(`return document.querySelector('[data-testid="lifetime-trashed-bytes"]').innerText.trim() !== '—'`);
  assert.equal((await app.text(tid('lifetime-bytes'))).trim(), before.freed);
  assert.equal((await app.text(tid('lifetime-trashed-bytes'))).trim(), before.trashed);
  assert.equal((await app.text(tid('lifetime-trashed-files'))).trim(), before.trashedFiles);
  const lines = readFileSync(path.join(fx.env.XDG_CONFIG_HOME, 'klarix', 'history.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  // Each line keeps the files' lengths and the space on disk they freed (or Undo put back).
  assert.deepEqual(lines.slice(-2).map((l) => [l.trigger, l.files, l.bytes, l.bytes_on_disk]),
    [['manual', 2, tempBytes, tempOnDisk], ['undo', 2, tempBytes, tempOnDisk]]);
  await app.paintedScreenshot('account-after-undo');
  await app.click(tid('open-history'));
  await app.waitFor(tid('history-view'));
  // The view asks for the history when it opens and shows a spinner until the answer is in.
  await app.waitFor(tid('history-list'));
  assert.match(await app.text(tid('history-view')), /Undo[\s\S]*put back from the Trash/);
  await app.paintedScreenshot('account-history-undo');
  await shootAtSizes('account-history-undo');
  await app.click(tid('history-back'));
});
