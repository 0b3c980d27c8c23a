// The Duplicates screen of the Windows build, under Wine in Chromium: a second search takes the
// unchanged files from the digests the first one read (and says how many), a changed file is
// read again; a folder of originals (from the folder dialog's test switch) is never ticked by any
// rule, a set wholly inside it offers nothing, and the choice comes back for the folder; clones
// are refused on Wine's file system with every file as it was; and empty folders and files go to
// the Recycle Bin and come back with Undo.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { chromiumOptions, scratch, screenshotDir, startHost, windowsPath, wineRoot } from './host.mjs';

const byId = (id) => `[data-testid="${id}"]`;
const DAY_MS = 24 * 3600 * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Wine's Recycle Bin is the freedesktop Trash of the home scripts/wine-run gives it.
const trashFiles = path.join(wineRoot, 'home/.local/share/Trash/files');
const trashInfo = path.join(wineRoot, 'home/.local/share/Trash/info');

let dir;
let host;
let browser;
let page;
let folder;
let originals;
let other;
let files;
let written;
let trashedBefore;

/** `size` bytes made from `seed` (two files match only when the test wants them to), dated `days` back. */
function put(file, size, seed, days = 10) {
  mkdirSync(path.dirname(file), { recursive: true });
  const unit = Buffer.from(`${seed}\n`);
  const data = Buffer.alloc(size);
  for (let at = 0; at < size; at += unit.length) unit.copy(data, at);
  writeFileSync(file, data);
  const when = new Date(Date.now() - days * DAY_MS);
  utimesSync(file, when, when);
  return file;
}

before(async () => {
  dir = scratch('duplicates');
  folder = path.join(dir.dir, 'Photos');
  originals = path.join(folder, 'originals');
  const f = (...p) => path.join(folder, ...p);
  // Three sets and a file of the notes' length that matches nothing: a set of notes without
  // originals, a picture with one copy among the originals that is neither the oldest, the
  // newest nor the shortest path, and a set wholly inside the originals.
  files = {
    notes: [put(f('notes.txt'), 3000, 'notes', 30), put(f('backup', 'notes.txt'), 3000, 'notes', 2), put(f('old', 'notes.txt'), 3000, 'notes', 60)],
    unique: put(f('unique.txt'), 3000, 'unique'),
    beach: {
      original: put(path.join(originals, 'beach.jpg'), 9000, 'beach', 400),
      newest: put(f('inbox', 'beach.jpg'), 9000, 'beach', 1),
      oldest: put(f('old', 'beach.jpg'), 9000, 'beach', 900),
    },
    sea: [put(path.join(originals, 'a', 'sea.jpg'), 7000, 'sea'), put(path.join(originals, 'b', 'sea.jpg'), 7000, 'sea')],
  };
  // The other finds live apart, so that the sets above stay as they are.
  other = path.join(dir.dir, 'Projects');
  mkdirSync(path.join(other, 'old build', 'obj', 'debug'), { recursive: true });
  mkdirSync(path.join(other, 'site', 'cache'), { recursive: true });
  put(path.join(other, 'site', 'index.html'), 300, 'index');
  put(path.join(other, 'notes', 'draft.txt'), 200, 'draft');
  writeFileSync(path.join(other, 'notes', 'empty.txt'), '');
  written = Date.now();
  trashedBefore = existsSync(trashFiles) ? readdirSync(trashFiles) : [];

  host = await startHost({ KLARIX_TEST_CHOOSE_PATH: windowsPath(originals) });
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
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

async function shoot(name, selector) {
  if (selector) await page.locator(selector).first().scrollIntoViewIfNeeded();
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

async function setFolder(p) {
  await page.fill(byId('duplicates-input'), windowsPath(p));
}

// The sets on screen, each as its sorted Windows paths, in a fixed order.
const setsShown = () =>
  page.$$eval(byId('duplicate-group'), (gs) =>
    gs.map((g) => [...g.querySelectorAll('[data-testid="duplicate-path"]')].map((l) => l.dataset.path).sort()).sort((a, b) => (a[0] < b[0] ? -1 : 1)));
const setsOf = (...sets) => sets.map((s) => s.map(windowsPath).sort()).sort((a, b) => (a[0] < b[0] ? -1 : 1));
const ticked = () =>
  page.$$eval(byId('duplicate-path'), (ls) => ls.filter((l) => l.querySelector('[data-testid="duplicate-tick"]').checked).map((l) => l.dataset.path).sort());

async function searchAndWait() {
  await page.click(byId('find-duplicates'));
  await page.waitForFunction(() => !document.querySelector('[data-testid="duplicates-searching"]') &&
    (document.querySelectorAll('[data-testid="duplicate-group"]').length > 0 || document.querySelector('[data-testid="duplicates-none"]')),
  null, { timeout: 60_000 });
  const error = await page.$(byId('duplicates-error'));
  assert.equal(error && (await error.textContent()), null);
}

const remembered = async () => {
  const line = await page.$(byId('duplicates-remembered'));
  return line && (await line.textContent()).trim();
};

const beachAndSea = () => [Object.values(files.beach), files.sea];

test('a second search takes every file from the digests the first one read; a changed file is read again', async () => {
  await page.click(byId('tab-utilities'));
  await page.click(byId('subtab-duplicates'));
  await setFolder(folder);
  // What the search remembers must be older than the clock's tick when it reads.
  await sleep(Math.max(0, written + 2500 - Date.now()));
  await searchAndWait();
  const first = await setsShown();
  assert.deepEqual(first, setsOf(files.notes, ...beachAndSea()));
  assert.equal(await remembered(), null);

  // The nine files of a length some other file has were read once; none is read again.
  await searchAndWait();
  assert.equal(await remembered(), '9 files remembered from earlier searches, 0 files read.');
  assert.deepEqual(await setsShown(), first);
  await shoot('windows-duplicates-remembered', byId('duplicates-remembered'));

  // One copy of the notes now holds the unique file's bytes, at the same length: it alone is read.
  const changed = files.notes[2];
  writeFileSync(changed, readFileSync(files.unique));
  await searchAndWait();
  assert.equal(await remembered(), '8 files remembered from earlier searches, 1 file read.');
  assert.deepEqual(await setsShown(), setsOf(files.notes.slice(0, 2), [changed, files.unique], ...beachAndSea()));
  await shoot('windows-duplicates-changed');
});

test('a folder of originals is never ticked, a set wholly inside it offers nothing, and it comes back for the folder', async () => {
  await page.click(byId('duplicates-add-originals'));
  await page.waitForFunction((want) => document.querySelector('[data-testid="duplicate-original"]') &&
    document.querySelector('[data-testid="duplicates-original-folder"]')?.dataset.path === want &&
    !document.querySelector('[data-testid="duplicates-searching"]'), windowsPath(originals), { timeout: 60_000 });
  const marked = await page.$$eval(`${byId('duplicate-path')}[data-original="yes"]`, (ls) => ls.map((l) => l.dataset.path).sort());
  assert.deepEqual(marked, [files.beach.original, ...files.sea].map(windowsPath).sort());

  const notesNow = [files.notes[0], files.notes[1]];
  const firstListed = await page.$$eval(byId('duplicate-group'), (gs) => gs.map((g) => g.querySelector('[data-testid="duplicate-path"]').dataset.path));
  const keptNote = firstListed.find((p) => notesNow.map(windowsPath).includes(p));
  const keptPair = firstListed.find((p) => [files.notes[2], files.unique].map(windowsPath).includes(p));
  // The changed note was written last: newer than the unique file it now matches.
  const keeps = {
    oldest: [files.notes[0], files.unique],
    newest: [files.notes[1], files.notes[2]],
    shortest: [files.notes[0], files.unique],
  };
  for (const rule of ['oldest', 'newest', 'shortest', 'first_folder']) {
    await page.click(byId(`duplicates-keep-${rule}`));
    // No copy in the originals is ticked, or can be.
    const originalsTickable = await page.$$eval(`[data-original="yes"] ${byId('duplicate-tick')}`, (ts) => ts.filter((t) => t.checked || !t.disabled).length);
    assert.equal(originalsTickable, 0, rule);
    // The picture keeps its original, whichever copy the rule would have kept; the sets without
    // originals keep the copy the rule names (the folder listed first: none holds them, so the
    // copy listed first).
    const keptElsewhere = rule === 'first_folder' ? [keptNote, keptPair] : keeps[rule].map(windowsPath);
    const want = [files.beach.newest, files.beach.oldest, ...files.notes, files.unique].map(windowsPath).filter((p) => !keptElsewhere.includes(p));
    assert.deepEqual(await ticked(), want.sort(), rule);
  }
  // The set wholly inside the originals is said to be so and offers no rule of its own.
  assert.equal(await page.locator(byId('duplicate-group-kept')).count(), 1);
  const keptGroup = page.locator(byId('duplicate-group'), { has: page.locator(byId('duplicate-group-kept')) });
  assert.deepEqual((await keptGroup.locator(byId('duplicate-path')).evaluateAll((ls) => ls.map((l) => l.dataset.path))).sort(), files.sea.map(windowsPath).sort());
  assert.equal(await keptGroup.locator(byId('duplicate-group-rule')).isDisabled(), true);
  await shoot('windows-duplicates-originals', `[data-original="yes"]`);

  // Another folder has no originals; the first one gets its own back from the back end.
  await setFolder(other);
  await searchAndWait();
  assert.equal(await page.locator(byId('duplicates-original-folder')).count(), 0);
  await setFolder(folder);
  await searchAndWait();
  assert.deepEqual(await page.$$eval(byId('duplicates-original-folder'), (ls) => ls.map((l) => l.dataset.path)), [windowsPath(originals)]);
  assert.equal(await page.locator(byId('duplicate-original')).count(), 3);
});

test('"Replace with clones" is not offered on Wine\'s file system, and the back end refuses it with every file as it was', async () => {
  await page.click(byId('duplicates-keep-oldest'));
  const button = byId('duplicates-clone');
  // The button says why it is not offered; a request made anyway is answered "Not supported".
  const notOffered = 'This file system cannot share data between files.';
  const notSupported = 'Not supported: this file system cannot share data between these files.';
  await page.waitForFunction(([sel, why]) => document.querySelector(sel)?.title === why, [button, notOffered], { timeout: 30_000 });
  assert.equal(await page.isDisabled(button), true);
  await shoot('windows-duplicates-no-clones', button);

  // Asked anyway, as a page could: the copy stays the file it was, byte for byte.
  const kept = files.beach.oldest;
  const copy = files.beach.newest;
  const before = [kept, copy].map((p) => ({ stat: statSync(p), bytes: readFileSync(p) }));
  const call = (cmd, args) => page.evaluate(async ([c, a, key]) => {
    const res = await fetch('/bridge', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Klarix-Key': key }, body: JSON.stringify({ cmd: c, args: a }) });
    return res.json();
  }, [cmd, args, host.key]);
  const offers = await call('clone_offers', { sets: [[windowsPath(kept), windowsPath(copy)]] });
  assert.equal(offers.ok, true, JSON.stringify(offers));
  assert.deepEqual({ clone: offers.value[0].clone, reason: offers.value[0].reason }, { clone: false, reason: notOffered });
  const listed = { path: windowsPath(copy), size: before[1].stat.size, modified: Math.floor(before[1].stat.mtimeMs), id: offers.value[0].ids[1] };
  const reply = await call('replace_copies', { sets: [{ kept: windowsPath(kept), copies: [listed] }], how: 'clone' });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.deepEqual({ replaced: reply.value.replaced, failed: reply.value.failed }, { replaced: 0, failed: [{ path: windowsPath(copy), reason: notSupported }] });
  [kept, copy].forEach((p, i) => {
    const now = statSync(p);
    assert.equal(readFileSync(p).equals(before[i].bytes), true, p);
    assert.deepEqual([now.ino, now.mtimeMs, now.nlink], [before[i].stat.ino, before[i].stat.mtimeMs, 1], p);
  });
  // Nothing else in the folder was touched or left behind.
  assert.deepEqual(readdirSync(path.dirname(copy)).sort(), ['beach.jpg']);
});

test('an empty folder and an empty file are listed, go to the Recycle Bin after asking, and Undo brings them back', async () => {
  const finds = { empty_folder: [path.join(other, 'old build'), path.join(other, 'site', 'cache')], empty_file: [path.join(other, 'notes', 'empty.txt')] };
  const listed = (kind) => page.$$eval(`${byId('other-find')}[data-kind="${kind}"]`, (ls) => ls.map((l) => l.dataset.path));
  await setFolder(other);
  await page.click(byId('other-finds-search'));
  await page.waitForSelector(byId('other-find'), { timeout: 60_000 });
  // The topmost empty folder only; a folder with a file in it is no find.
  for (const [kind, paths] of Object.entries(finds)) assert.deepEqual(await listed(kind), paths.map(windowsPath), kind);
  await shoot('windows-other-finds-listed', byId('other-finds'));

  for (const kind of Object.keys(finds)) await page.click(byId(`other-finds-all-${kind}`));
  await page.click(byId('other-finds-trash'));
  await page.waitForSelector(byId('dialog'));
  assert.equal(await page.textContent(byId('dialog-text')), 'Move 3 selected items to the Recycle Bin? Undo puts them back.');
  await page.click(byId('dialog-confirm'));
  await page.waitForSelector(byId('other-finds-undo'), { timeout: 60_000 });
  assert.equal((await page.textContent(`${byId('other-finds-notice')} span`)).trim(), 'Moved 3 items to the Recycle Bin.');
  const all = Object.values(finds).flat();
  for (const p of all) assert.equal(existsSync(p), false, p);
  const inBin = readdirSync(trashFiles).filter((n) => !trashedBefore.includes(n)).sort();
  assert.deepEqual(inBin, ['cache', 'empty.txt', 'old build']);
  // What lives beside the finds stayed.
  assert.equal(readFileSync(path.join(other, 'notes', 'draft.txt'), 'utf8').startsWith('draft'), true);
  assert.equal(existsSync(path.join(other, 'site', 'index.html')), true);
  assert.equal(await page.locator(byId('other-find')).count(), 0);
  await shoot('windows-other-finds-moved', byId('other-finds'));

  await page.click(byId('other-finds-undo'));
  await page.waitForFunction(() => (document.querySelector('[data-testid="other-finds-notice"]')?.textContent ?? '').startsWith('Restored 3 items.'),
    null, { timeout: 60_000 });
  assert.equal(statSync(path.join(finds.empty_folder[0], 'obj', 'debug')).isDirectory(), true);
  assert.equal(statSync(finds.empty_folder[1]).isDirectory(), true);
  assert.equal(statSync(finds.empty_file[0]).size, 0);
  assert.deepEqual(readdirSync(trashFiles).filter((n) => !trashedBefore.includes(n)), []);
  assert.equal(await page.locator(byId('other-find')).count(), 3);
  await shoot('windows-other-finds-undone', byId('other-finds'));
});
