// Review and control in the real window: the full list of a category, files and folders left
// out of one clean or kept for good, the clean watched and stopped, the permanent clean asked
// about, Undo, and the choices that outlive a restart of the window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fixtureHome, formatBytes, put } from './fixture.mjs';
import { startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;
const row = (file) => `[data-testid="review-row"][data-path="${file}"]`;

let fx;
let app;
// The temp category's own layout: a folder of two files, a file to keep, a file that goes.
let tmp;
let build;
let keepFile;
let goes;

before(async () => {
  fx = fixtureHome('screens-review');
  tmp = fx.env.TMPDIR;
  build = path.join(tmp, 'build-1234');
  put(path.join(build, 'more.o'), 20 * 1024);
  keepFile = path.join(tmp, 'old-report.log');
  goes = put(path.join(tmp, 'session-cache.tmp'), 64 * 1024);
  app = await startKlarix(fx.env);
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

const settingsFile = () => path.join(fx.env.XDG_CONFIG_HOME, 'klarix', 'settings.json');
const readSettings = () => JSON.parse(readFileSync(settingsFile(), 'utf8'));

// The page writes a tick a moment after it is drawn; waits until the file says what is expected.
async function settingsSay(member, expected) {
  const end = Date.now() + 10000;
  for (;;) {
    const now = existsSync(settingsFile()) ? [...readSettings()[member]].sort() : null;
    if (JSON.stringify(now) === JSON.stringify([...expected].sort())) return;
    if (Date.now() > end) assert.deepEqual(now, [...expected].sort(), `settings ${member}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The original paths of everything in the fixture's Trash, from its .trashinfo records. */
function trashedPaths() {
  const info = path.join(fx.trash, 'info');
  if (!existsSync(info)) return [];
  return readdirSync(info).map((name) => decodeURIComponent(/^Path=(.*)$/m.exec(readFileSync(path.join(info, name), 'utf8'))[1]));
}

// Records every text a view shows while it is up, however briefly.
async function recordTexts(selectors) {
  await app.run(`
    window.__seen = [];
    const selectors = arguments[0];
    const record = () => {
      const line = selectors.map((s) => document.querySelector(s)?.innerText ?? '').join(' | ');
      if (line.replace(/[ |]/g, '') !== '' && window.__seen.at(-1) !== line) window.__seen.push(line);
    };
    window.__observer?.disconnect();
    window.__observer = new MutationObserver(record);
    window.__observer.observe(document.body, { subtree: true, childList: true, characterData: true });`, selectors);
}
const recorded = () => app.run(`window.__observer.disconnect(); return window.__seen`);

async function scan() {
  await app.click(tid('tab-cleaner'));
  await app.click(tid('tab-cleaner'));
  await app.run(`window.__oldResults = document.querySelector('[data-testid="results-view"]')`);
  await app.click(`${tid('quick-scan')}, ${tid('rescan-button')}`);
  await app.until(`const r = document.querySelector('[data-testid="results-view"]'); return r && r !== window.__oldResults`, 60000);
}

// A row's text as the page lays it out, its cells apart (its date and Show button, which have
// a test of their own, left aside).
const rowText = (selector) =>
  app.run(`return [...document.querySelector(arguments[0]).children].filter((c) => !c.matches('.review-date, .review-open'))
    .map((c) => c.innerText.trim()).filter((t) => t !== '').join(' ')`, selector);

const ticked = (selector) => app.run(`return document.querySelector(arguments[0]).checked`, selector);

test('review a category, leave a folder out, keep a file, clean to the Trash, undo, and find the files again', async () => {
  await scan();
  // Old downloads are not ticked, under a heading of their own below the other areas.
  assert.equal(await ticked(tid('category-downloads-checkbox')), false);
  assert.equal(await ticked(tid('category-temp-checkbox')), true);
  assert.match(await app.text(tid('review-before-cleaning')), /^Review before cleaning\s*Old Downloads/i);
  assert.equal(await app.run(`return !!document.querySelector('[data-testid="review-before-cleaning"] [data-testid="category-temp"]')`), false);

  await app.run(`document.querySelector('[data-testid="review-before-cleaning"]').scrollIntoView({ block: 'center' })`);
  await app.paintedScreenshot('review-results');
  const tempBytes = fx.bytes('temp') + 20 * 1024 + 64 * 1024;
  assert.equal((await app.text(tid('category-temp-size'))).trim(), formatBytes(tempBytes));

  // The full list starts at the area's own folder, with what goes below it.
  await app.clickCentered(tid('category-temp-review'));
  await app.waitFor(row(tmp));
  assert.equal(await rowText(row(tmp)), `tmp 4 files ${formatBytes(tempBytes)} Always keep`);
  // Inside: the folder first with its size and count, then the files, largest first.
  await app.click(`${row(tmp)} ${tid('review-open-folder')}`);
  await app.waitFor(row(build));
  const rows = [];
  for (const file of [build, keepFile, goes]) rows.push(await rowText(row(file)));
  assert.deepEqual(await app.run(`return [...document.querySelectorAll('[data-testid="review-row"]')].map((r) => r.dataset.path)`), [build, keepFile, goes]);
  assert.deepEqual(rows, [
    `build-1234 2 files ${formatBytes(200 * 1024)} Always keep`,
    `old-report.log ${formatBytes(300 * 1024)} Always keep`,
    `session-cache.tmp ${formatBytes(64 * 1024)} Always keep`,
  ]);
  // The young file is not in the list: the clean would not take it.
  assert.equal(await app.run(`return document.querySelector('[data-testid="review-list"]').innerText.includes('fresh-session')`), false);

  // Into the folder and back by the breadcrumb.
  await app.click(`${row(build)} ${tid('review-open-folder')}`);
  await app.waitFor(row(path.join(build, 'objects.o')));
  assert.deepEqual(await app.texts(`${tid('review-breadcrumb')} button`), ['All folders', tmp, 'build-1234']);
  assert.deepEqual(await app.run(`return [...document.querySelectorAll('[data-testid="review-row"]')].map((r) => r.dataset.path)`),
    [path.join(build, 'objects.o'), path.join(build, 'more.o')]);
  await app.click(`${tid('review-breadcrumb')} [title="${tmp}"]`);
  await app.waitFor(row(keepFile));

  // Untick the folder: out of this clean only; the totals follow.
  await app.click(`${row(build)} ${tid('review-row-checkbox')}`);
  await app.until(`return document.querySelector('[data-testid="review-category-total"]').innerText.startsWith(arguments[0])`, 5000,
    `${formatBytes(tempBytes - 200 * 1024)} · 2 files`);
  // "Always keep" the report: into the settings file, and out of the total as well.
  await app.click(`${row(keepFile)} ${tid('review-row-keep')}`);
  await app.waitFor(`${row(keepFile)} ${tid('review-row-kept')}`);
  await settingsSay('keep', [keepFile]);
  assert.equal((await app.text(tid('review-category-total'))).trim(), `${formatBytes(64 * 1024)} · 1 file in this clean`);
  await app.paintedScreenshot('review-list');

  await app.click(tid('review-close'));
  assert.equal((await app.text(tid('category-temp-size'))).trim(), formatBytes(64 * 1024));

  // Clean to the Trash: no question, the progress, then the done screen.
  const chosen = Object.keys(fx.junk).filter((id) => id !== 'downloads');
  const chosenFiles = chosen.flatMap((id) => fx.junk[id].map((f) => f.path)).filter((f) => f !== keepFile && !f.startsWith(build + path.sep));
  chosenFiles.push(goes);
  await recordTexts([tid('cleaning-title'), tid('clean-count')]);
  await app.clickCentered(tid('clean-button'));
  await app.waitFor(tid('done-view'), 30000);
  const seen = await recorded();
  assert.ok(seen.some((line) => /^Cleaning: .+ \| \d+ of \d+ files$/.test(line)), seen.join('\n'));
  assert.equal(await app.run(`return !!document.querySelector('[data-testid="dialog"]')`), false);
  assert.equal((await app.text(tid('done-title'))).trim(), `${chosenFiles.length} files moved to the Trash`);
  assert.match(await app.text(tid('done-trash-line')), /^[\d.]+ (kB|MB|B) moved to the Trash\./);
  await app.paintedScreenshot('review-done-trash');

  assert.deepEqual(trashedPaths().sort(), [...chosenFiles].sort());
  for (const f of [keepFile, path.join(build, 'objects.o'), path.join(build, 'more.o'), ...fx.young]) assert.ok(existsSync(f), f);
  for (const f of fx.junk.downloads) assert.ok(existsSync(f.path), f.path);

  // Undo: everything back where it was, and the Trash empty again.
  await app.click(tid('undo-button'));
  await app.waitFor(tid('undo-result'));
  assert.match(await app.text(tid('undo-result')), new RegExp(`^Undone: ${chosenFiles.length} files \\([\\d.]+ k?M?B\\) restored to where they were\\.`));
  await app.paintedScreenshot('review-undone');
  for (const f of chosenFiles) assert.ok(existsSync(f), `not back: ${f}`);
  assert.deepEqual(trashedPaths(), []);

  // A new scan finds them again; the kept file stays out, the folder left out of one clean is back.
  await app.click(tid('rescan-after-clean'));
  await app.waitFor(tid('results-view'), 60000);
  assert.equal((await app.text(tid('category-temp-size'))).trim(), formatBytes(tempBytes - 300 * 1024));
  for (const id of chosen.filter((id) => id !== 'temp'))
    assert.equal((await app.text(tid(`category-${id}-size`))).trim(), formatBytes(fx.bytes(id)), id);
});

test('deleting for good: the red button and its question; Cancel deletes nothing', async () => {
  await scan();
  // Only the Firefox cache in this clean.
  for (const id of Object.keys(fx.junk).filter((id) => id !== 'firefox' && id !== 'downloads'))
    await app.clickCentered(tid(`category-${id}-checkbox`));
  await app.click(tid('use-trash-checkbox'));
  const size = formatBytes(fx.bytes('firefox'));
  assert.equal((await app.text(tid('clean-button'))).trim(), `Delete ${size} permanently`);
  assert.equal(await app.run(`return document.querySelector('[data-testid="clean-button"]').classList.contains('btn-danger')`), true);
  await app.paintedScreenshot('review-red-button');

  await app.click(tid('clean-button'));
  const asked = await app.dialog();
  assert.equal(asked.text, `Delete ${fx.count('firefox')} files (${size}) from 1 area permanently? This cannot be undone.`);
  assert.deepEqual(await app.texts(`${tid('dialog')} button`), ['Cancel', 'Delete permanently']);
  await app.paintedScreenshot('review-permanent-dialog');
  await app.answerDialog(false);
  assert.ok(await app.waitFor(tid('results-view')));
  for (const f of fx.junk.firefox) assert.ok(existsSync(f.path), f.path);

  await app.click(tid('clean-button'));
  await app.dialog();
  await app.click(tid('dialog-confirm'));
  await app.waitFor(tid('done-view'), 30000);
  // The done screen counts the space on disk the files took.
  assert.equal((await app.text(tid('done-title'))).trim(), `${formatBytes(fx.onDisk('firefox'))} freed`);
  assert.equal(await app.run(`return document.querySelector('[data-testid="undo-button"]')`), null);
  await app.paintedScreenshot('review-done-permanent');
  for (const f of fx.junk.firefox) assert.ok(!existsSync(f.path), f.path);
  assert.deepEqual(trashedPaths(), []);
  // These unticks are remembered.
  await settingsSay('unselected', Object.keys(fx.junk).filter((id) => id !== 'firefox' && id !== 'downloads'));

  // The Dashboard tab leads from the outcome back to the dashboard.
  await app.click(tid('tab-cleaner'));
  await app.waitFor(tid('dashboard'));
});

test('Stop during a long clean: what was not reached stays whole', async () => {
  // Tick everything again (remembered unticks from the test before).
  await scan();
  for (const id of Object.keys(fx.junk).filter((id) => id !== 'firefox' && id !== 'downloads'))
    if (!(await ticked(tid(`category-${id}-checkbox`)))) await app.clickCentered(tid(`category-${id}-checkbox`));
  await settingsSay('unselected', []);
  await app.click(tid('use-trash-checkbox'));

  // Many small files make the clean last long enough to stop it half-way (the Trash takes some
  // 25,000 a second on a quiet machine).
  const many = path.join(fx.env.XDG_CACHE_HOME, 'yarn', 'v6');
  mkdirSync(many, { recursive: true });
  execFileSync('sh', ['-c', 'mkdir $(seq -f "pkg-%g" 0 159) && for d in pkg-*; do seq -f "$d/f%g" 0 499; done | xargs touch'], { cwd: many });
  const count = () => Number(execFileSync('sh', ['-c', 'find . -type f | wc -l'], { cwd: many }).toString().trim());
  try {
    await scan();
    // The yarn files go first when theirs is the only area ticked.
    for (const id of Object.keys(fx.junk).filter((id) => id !== 'downloads' && id !== 'dev_caches'))
      if (await app.run(`return !!document.querySelector(arguments[0])`, tid(`category-${id}-checkbox`)))
        if (await ticked(tid(`category-${id}-checkbox`))) await app.clickCentered(tid(`category-${id}-checkbox`));
    await app.clickCentered(tid('category-temp-checkbox'));
    assert.equal(await ticked(tid('category-temp-checkbox')), true);
    assert.equal(await ticked(tid('use-trash-checkbox')), true);
    const order = await app.run(`return [...document.querySelectorAll('.category-card:not(.unselected)')].map((c) => c.dataset.testid)`);
    assert.deepEqual(order.sort(), ['category-dev_caches', 'category-temp']);

    await app.click(tid('clean-button'));
    const shown = await app.until(`const c = document.querySelector('[data-testid="clean-count"]')?.innerText.trim();
      return /^[1-9][\\d,]* of [\\d,]+ files$/.test(c) && c`, 30000);
    // Stop goes at once; the picture of the running clean is the plain one, which does not wait
    // for frames.
    await app.screenshot('review-cleaning-progress');
    await app.click(tid('clean-stop'));
    // Of the files the scan found, not of those the clean's walk has reached so far.
    assert.ok(Number(shown.match(/of ([\d,]+) files/)[1].replaceAll(',', '')) >= 80000, shown);
    await app.waitFor(tid('done-view'), 60000);
    assert.match(await app.text(tid('done-stopped')), /^Stopped before the end/);
    await app.paintedScreenshot('review-done-stopped');
    const left = count();
    assert.ok(left > 0 && left < 80000, `files left: ${left}`);
    assert.match(await app.text(tid('done-title')), /^[\d,]+ files? moved to the Trash$/);
    // The temp area comes after the stopped one (it is smaller): not touched.
    for (const f of [path.join(build, 'objects.o'), path.join(build, 'more.o'), goes]) assert.ok(existsSync(f), f);
  } finally {
    rmSync(path.join(fx.env.XDG_CACHE_HOME, 'yarn'), { recursive: true, force: true });
  }
});

test('the remembered ticks and the keep list hold across a restart, and the settings page changes them', async () => {
  await scan();
  // Every area ticked but Chrome's (the tests before left others unticked).
  // (The stopped clean may have emptied the developer caches: those have no card now.)
  for (const id of Object.keys(fx.junk).filter((id) => id !== 'firefox' && id !== 'downloads')) {
    const box = tid(`category-${id}-checkbox`);
    if (!(await app.run(`return !!document.querySelector(arguments[0])`, box))) continue;
    if ((await ticked(box)) !== (id !== 'chrome')) await app.clickCentered(box);
  }
  assert.equal(await ticked(tid('category-chrome-checkbox')), false);
  await settingsSay('unselected', ['chrome']);
  await stopKlarix(app);
  app = await startKlarix(fx.env);

  await scan();
  assert.equal(await ticked(tid('category-chrome-checkbox')), false);
  assert.equal(await ticked(tid('category-temp-checkbox')), true);
  assert.equal(await ticked(tid('category-downloads-checkbox')), false);
  // The kept report is still out of the temp area.
  await app.clickCentered(tid('category-temp-review'));
  await app.waitFor(tid('review-row'));
  assert.equal(await app.run(`return !!document.querySelector(arguments[0])`, row(keepFile)), false);

  await app.click(tid('settings-button'));
  await app.waitFor(tid('settings-keep-row'));
  assert.deepEqual(await app.texts(`${tid('settings-keep-row')} .settings-path`), [keepFile]);
  assert.deepEqual(await app.texts(`${tid('settings-unselected-row')} > span`), ['Google Chrome cache']);
  assert.ok(await app.waitFor(tid('settings-custom-folders-slot')));
  await app.paintedScreenshot('review-settings');

  await app.click(tid('settings-keep-remove'));
  await app.waitFor(tid('settings-keep-empty'));
  await app.click(tid('settings-unselected-tick'));
  await app.waitFor(tid('settings-unselected-empty'));
  await settingsSay('keep', []);
  await settingsSay('unselected', []);

  await scan();
  assert.equal(await ticked(tid('category-chrome-checkbox')), true);
  // The report no longer kept is found again beside the rest of the temp area.
  assert.equal((await app.text(tid('category-temp-size'))).trim(), formatBytes(300 * 1024 + 200 * 1024 + 64 * 1024));
});

test('a folder to clean is chosen with the system picker, or typed from ~, and saved as a full path', async () => {
  const renders = path.join(fx.env.HOME, 'renders');
  mkdirSync(renders, { recursive: true });
  await stopKlarix(app);
  // The picker's answer, as the person would choose it in the system's dialog.
  app = await startKlarix({ ...fx.env, KLARIX_TEST_CHOOSE_PATH: renders });
  await app.click(tid('settings-button'));
  await app.waitFor(tid('custom-folder-choose'));
  await app.click(tid('custom-folder-choose'));
  await app.until(`return document.querySelector('[data-testid="custom-folder-path"]').value === arguments[0]`, 5000, renders);
  await app.run(`document.querySelector('[data-testid="custom-folder-choose"]').scrollIntoView({ block: 'center' })`);
  await app.paintedScreenshot('settings-custom-folder-chosen');

  // Typed from the home instead: saved as the same full path.
  await app.run(`const f = document.querySelector('[data-testid="custom-folder-path"]');
    f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`);
  await app.type(tid('custom-folder-path'), '~/renders');
  await app.type(tid('custom-folder-name'), 'Old renders');
  await app.click(tid('custom-folder-add'));
  await app.waitFor(tid('custom-folder-list'));
  assert.deepEqual(readSettings().custom_folders.map((f) => f.path), [renders]);
  assert.match(await app.text(tid('custom-folder-list')), new RegExp(renders.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  await app.click(tid('custom-folder-remove-1'));
  await app.until(`return !document.querySelector('[data-testid="custom-folder-list"]')`);
});

test('an unticked area is reviewed as found, not as cleaned; rows show their date and sort, filter and show', async () => {
  await stopKlarix(app);
  app = await startKlarix(fx.env);
  const installer = fx.junk.downloads[0].path;
  const extra = put(path.join(path.dirname(installer), 'a-manual.pdf'), 10 * 1024, { days: 60 });
  await scan();
  assert.equal(await ticked(tid('category-downloads-checkbox')), false);
  await app.clickCentered(tid('category-downloads-review'));
  await app.waitFor(tid('review-row'));
  // Drilled down to the files themselves if the list starts at the folder.
  if (!(await app.run(`return !!document.querySelector(arguments[0])`, row(installer))))
    await app.click(`${tid('review-row')} ${tid('review-open-folder')}`);
  await app.waitFor(row(installer));
  assert.match(await app.text(tid('review-category-total')), /^Not in this clean: the area is unticked · .+ · 2 files found$/);
  const boxes = await app.run(`return [...document.querySelectorAll('[data-testid="review-row-checkbox"]')].map((b) => [b.checked, b.disabled])`);
  assert.ok(boxes.length >= 2 && boxes.every(([checked, disabled]) => !checked && disabled), JSON.stringify(boxes));
  // The date modified, as the reader's calendar writes it.
  const day = (file) => app.run(`return new Date(arguments[0]).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })`, statSync(file).mtimeMs);
  assert.equal((await app.text(`${row(installer)} ${tid('review-row-date')}`)).trim(), await day(installer));
  const order = () => app.run(`return [...document.querySelectorAll('[data-testid="review-row"]')].map((r) => r.dataset.path)`);
  assert.deepEqual(await order(), [installer, extra]);
  await app.run(`const s = document.querySelector('[data-testid="review-order"]'); s.value = 'name'; s.dispatchEvent(new Event('change', { bubbles: true }))`);
  assert.deepEqual(await order(), [extra, installer]);
  await app.run(`const s = document.querySelector('[data-testid="review-order"]'); s.value = 'date'; s.dispatchEvent(new Event('change', { bubbles: true }))`);
  assert.deepEqual(await order(), [installer, extra]);
  await app.type(tid('review-filter'), 'manual');
  assert.deepEqual(await order(), [extra]);
  await app.paintedScreenshot('review-downloads-unticked');
  // Ticking the area brings its rows into the clean.
  await app.click(tid('review-close'));
  await app.clickCentered(tid('category-downloads-checkbox'));
  await app.clickCentered(tid('category-downloads-review'));
  await app.waitFor(tid('review-row'));
  assert.match(await app.text(tid('review-category-total')), /in this clean$/);
  // Its rows are ticked again: they are in the clean.
  assert.equal(await ticked(`${tid('review-row')} ${tid('review-row-checkbox')}`), true);
  await app.click(tid('review-close'));
  await app.clickCentered(tid('category-downloads-checkbox'));
});

test('a long review list flows with the page at 820×560: no scroller of its own, more rows by Show more or by scrolling', async () => {
  const many = path.join(tmp, 'many');
  const files = Array.from({ length: 260 }, (_, i) => put(path.join(many, `part-${String(i).padStart(3, '0')}.tmp`), 4096));
  const rect = await app.cmd('GET', '/window/rect');
  const rows = () => app.run(`return document.querySelectorAll('[data-testid="review-row"]').length`);
  try {
    await app.resize(820, 560);
    await scan();
    await app.clickCentered(tid('category-temp-review'));
    await app.waitFor(row(tmp));
    await app.click(`${row(tmp)} ${tid('review-open-folder')}`);
    await app.waitFor(row(many));
    await app.click(`${row(many)} ${tid('review-open-folder')}`);
    await app.waitFor(row(files[0]));
    assert.equal(await rows(), 100);
    assert.equal((await app.text(tid('review-more'))).trim(), 'Show more · 100 of 260 shown');

    // Nothing inside the panel scrolls on its own: the page does.
    const scrollers = await app.run(`return [...document.querySelectorAll('[data-testid="review-panel"], [data-testid="review-panel"] *')]
      .filter((e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1)
      .map((e) => e.className || e.localName)`);
    assert.deepEqual(scrollers, []);
    // With the list's top at the top of the window, the window is full of rows, not three.
    await app.run(`document.querySelector('[data-testid="review-list"]').scrollIntoView({ block: 'start' })`);
    const inView = await app.run(`return [...document.querySelectorAll('[data-testid="review-row"]')].filter((r) => {
        const b = r.getBoundingClientRect();
        return b.top >= 0 && b.bottom <= innerHeight;
      }).length`);
    assert.ok(inView >= 8, `${inView} rows in view`);
    await app.paintedScreenshot('review-long-list-820x560');

    // "Show more" is a button: reached and pressed from the keyboard.
    await app.run(`document.querySelector('[data-testid="review-more"]').focus()`);
    assert.equal(await app.run(`return document.activeElement.dataset.testid`), 'review-more');
    await app.keys('\uE007');
    await app.until(`return document.querySelectorAll('[data-testid="review-row"]').length >= 200`);
    // Scrolling the page to the list's end brings the rest, and the button goes.
    await app.until(`document.querySelector('main').scrollTo(0, 1e9);
      return document.querySelectorAll('[data-testid="review-row"]').length === 260 && !document.querySelector('[data-testid="review-more"]')`, 15000);
    assert.deepEqual(await app.run(`return [...document.querySelectorAll('[data-testid="review-row"]')].map((r) => r.dataset.path).sort()`), files);
    await app.paintedScreenshot('review-long-list-end-820x560');
    for (const [width, height] of [[980, 680], [1400, 900]]) {
      await app.resize(width, height);
      await app.run(`document.querySelector('[data-testid="review-list"]').scrollIntoView({ block: 'start' })`);
      await app.paintedScreenshot(`review-long-list-${width}x${height}`);
    }
    await app.click(tid('review-close'));
  } finally {
    rmSync(many, { recursive: true, force: true });
    await app.resize(rect.width, rect.height);
  }
});
