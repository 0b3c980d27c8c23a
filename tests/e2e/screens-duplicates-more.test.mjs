// The Duplicates screen's other finds and clones, in the real window: empty folders, empty files
// and broken links listed, moved to the Trash and put back with Undo; and, on a Btrfs file system
// mounted for the test (as root), copies replaced by clones that share the kept file's extents.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { put } from './fixture.mjs';
import { scratchHome, startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;

let home;
let app;
let tree;
let finds;
let btrfs = null; // { image, dir } once mounted
let noBtrfs = 'not tried';

function run(cmd, args) {
  return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
}

// A small Btrfs in an image file, mounted through a loop device; only root can.
function mountBtrfs(base) {
  if (process.getuid?.() !== 0) return 'mounting a Btrfs file system needs root';
  const image = path.join(base, 'btrfs.img');
  const dir = path.join(base, 'btrfs');
  mkdirSync(dir, { recursive: true });
  try {
    run('truncate', ['-s', '200M', image]);
    run('mkfs.btrfs', ['-q', '-f', image]);
    run('mount', ['-o', 'loop', image, dir]);
  } catch (e) {
    rmSync(image, { force: true });
    return `this machine cannot mount a Btrfs file system: ${e.message.split('\n')[0]}`;
  }
  btrfs = { image, dir };
  return '';
}

// The physical extents of a file as `filefrag -v` lists them, each with its flags.
function extents(file) {
  return run('filefrag', ['-v', file])
    .split('\n')
    .map((l) => l.match(/^\s*\d+:\s+\d+\.\.\s*\d+:\s+(\d+)\.\.\s*(\d+):\s+\d+:\s*(?:\d+:)?\s*(.*)$/))
    .filter(Boolean)
    .map((m) => ({ start: Number(m[1]), end: Number(m[2]), flags: m[3] }));
}

before(async () => {
  home = scratchHome('screens-duplicates-more');
  tree = path.join(home.home, 'Projects');
  finds = {
    folders: [path.join(tree, 'old build'), path.join(tree, 'site', 'cache')],
    files: [path.join(tree, 'notes', 'empty.txt')],
    links: [path.join(tree, 'notes', 'to-deleted-draft')],
  };
  mkdirSync(path.join(tree, 'old build', 'obj', 'debug'), { recursive: true });
  mkdirSync(path.join(tree, 'old build', 'bin'), { recursive: true });
  mkdirSync(path.join(tree, 'site', 'cache'), { recursive: true });
  put(path.join(tree, 'site', 'index.html'), 300);
  mkdirSync(path.join(tree, 'kept'), { recursive: true });
  writeFileSync(path.join(tree, 'kept', '.gitkeep'), 'keep');
  mkdirSync(path.join(tree, 'notes'), { recursive: true });
  writeFileSync(finds.files[0], '');
  put(path.join(tree, 'notes', 'draft.txt'), 200);
  symlinkSync('deleted-draft.txt', finds.links[0]);
  symlinkSync('draft.txt', path.join(tree, 'notes', 'to-draft'));

  noBtrfs = mountBtrfs(path.join(home.home, 'mnt'));
  if (btrfs) {
    // Three copies of 32 MiB: two of them can share the first one's blocks.
    const bytes = readFileSync(put(path.join(btrfs.dir, 'films', 'holiday.mkv'), 32 << 20, { days: 300, seed: 'film' }));
    for (const rel of ['backup/holiday.mkv', 'phone/holiday (1).mkv']) {
      mkdirSync(path.dirname(path.join(btrfs.dir, rel)), { recursive: true });
      put(path.join(btrfs.dir, rel), 32 << 20, { days: 5, seed: 'film' });
    }
    assert.equal(readFileSync(path.join(btrfs.dir, 'backup/holiday.mkv')).equals(bytes), true);
    run('sync', ['-f', path.join(btrfs.dir, 'films')]);
  }
  app = await startKlarix(home.env);
});

after(async () => {
  await stopKlarix(app);
  if (btrfs) {
    try {
      run('umount', [btrfs.dir]);
      rmSync(btrfs.image, { force: true });
    } catch (e) {
      console.error(`could not take down ${btrfs.dir}: ${e.message}`);
    }
  }
  home?.remove();
});

async function setFolder(folder) {
  const field = tid('duplicates-input');
  await app.run(`const f = document.querySelector(arguments[0]); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`, field);
  await app.type(field, folder);
}

const listed = (kind) =>
  app.run(`return [...document.querySelectorAll('[data-testid="other-find"][data-kind="${kind}"]')].map((l) => l.dataset.path)`);

test('empty folders, empty files and broken links are listed, go to the Trash and come back', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-duplicates'));
  await setFolder(tree);
  await app.click(tid('other-finds-search'));
  await app.waitFor(tid('other-find'));
  // The topmost empty folder only; the folder with a hidden file and the live link are not finds.
  assert.deepEqual(await listed('empty_folder'), finds.folders);
  assert.deepEqual(await listed('empty_file'), finds.files);
  assert.deepEqual(await listed('broken_link'), finds.links);
  assert.match(await app.text(`[data-path="${finds.links[0]}"]`), /→ deleted-draft\.txt \(missing\)/);
  await app.paintedScreenshot('other-finds-listed');

  for (const kind of ['empty_folder', 'empty_file', 'broken_link']) await app.click(tid(`other-finds-all-${kind}`));
  await app.click(tid('other-finds-trash'));
  const asked = await app.dialog();
  assert.equal(asked.text, 'Move 4 selected items to the Trash? Undo puts them back.');
  await app.answerDialog(true);
  await app.waitFor(tid('other-finds-undo'));
  assert.equal(await app.text(`${tid('other-finds-notice')} span`), 'Moved 4 items to the Trash.');
  const all = [...finds.folders, ...finds.files, ...finds.links];
  for (const p of all) assert.throws(() => lstatSync(p), p);
  const trashed = readdirSync(path.join(home.env.XDG_DATA_HOME, 'Trash', 'files')).sort();
  assert.deepEqual(trashed, ['cache', 'empty.txt', 'old build', 'to-deleted-draft']);
  // The link went as itself, still pointing where it did; what lives beside the finds stayed.
  assert.equal(readlinkSync(path.join(home.env.XDG_DATA_HOME, 'Trash', 'files', 'to-deleted-draft')), 'deleted-draft.txt');
  assert.equal(existsSync(path.join(tree, 'notes', 'to-draft')), true);
  assert.equal(existsSync(path.join(tree, 'kept', '.gitkeep')), true);
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="other-find"]').length`), 0);
  await app.paintedScreenshot('other-finds-moved');

  await app.click(tid('other-finds-undo'));
  await app.until(`return (document.querySelector('[data-testid="other-finds-notice"]')?.innerText ?? '').startsWith('Restored 4 items.')`);
  assert.equal(statSync(path.join(finds.folders[0], 'obj', 'debug')).isDirectory(), true);
  assert.equal(statSync(finds.files[0]).size, 0);
  assert.equal(lstatSync(finds.links[0]).isSymbolicLink(), true);
  assert.equal(readlinkSync(finds.links[0]), 'deleted-draft.txt');
  assert.equal(readdirSync(path.join(home.env.XDG_DATA_HOME, 'Trash', 'files')).length, 0);
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="other-find"]').length`), 4);
  await app.paintedScreenshot('other-finds-undone');
});

test('hard links are made only after the warning, and only when it is accepted', async () => {
  const dir = path.join(home.home, 'Linked');
  const files = [path.join(dir, 'a', 'report.pdf'), path.join(dir, 'b', 'report.pdf')];
  for (const f of files) {
    mkdirSync(path.dirname(f), { recursive: true });
    put(f, 20000, { seed: 'report', days: f.includes('/a/') ? 9 : 3 });
  }
  const inodes = () => files.map((f) => statSync(f).ino);
  const before = inodes();
  await setFolder(dir);
  await app.click(tid('find-duplicates'));
  await app.waitFor(tid('duplicate-group'));
  await app.click(tid('duplicates-keep-oldest'));
  // ext4 shares no data between files: no clone is offered, hard links are.
  await app.until(`return document.querySelector('[data-testid="duplicates-clone"]').disabled === true &&
    document.querySelector('[data-testid="duplicates-hard-link"]').disabled === false`, 15000);
  await app.click(tid('duplicates-hard-link'));
  let asked = await app.dialog();
  assert.match(asked.text, /^A hard link makes the copies one file under several names: editing any of them changes all of them/);
  await app.paintedScreenshot('duplicates-hard-link-warning');
  await app.answerDialog(false);
  assert.deepEqual(inodes(), before);

  await app.click(tid('duplicates-hard-link'));
  asked = await app.dialog();
  await app.answerDialog(true);
  await app.waitFor(tid('duplicates-clone-notice'));
  assert.match(await app.text(tid('duplicates-clone-notice')), /^Replaced 1 copy with hard links: /);
  const [a, b] = inodes();
  assert.equal(a, b);
  assert.equal(statSync(files[0]).nlink, 2);
  assert.equal(readFileSync(files[1]).equals(readFileSync(files[0])), true);
});

test('on Btrfs the ticked copies become clones of the one kept', { skip: btrfs === null && noBtrfs !== 'not tried' ? noBtrfs : false }, async (t) => {
  if (btrfs === null) return t.skip(noBtrfs);
  const kept = path.join(btrfs.dir, 'films', 'holiday.mkv');
  const copies = [path.join(btrfs.dir, 'backup', 'holiday.mkv'), path.join(btrfs.dir, 'phone', 'holiday (1).mkv')];
  const before = copies.map((c) => statSync(c));
  await setFolder(btrfs.dir);
  await app.click(tid('find-duplicates'));
  await app.waitFor(tid('duplicate-group'));
  // Not offered with nothing ticked; offered once the copies but the oldest are.
  assert.equal(await app.run(`return document.querySelector('[data-testid="duplicates-clone"]').disabled`), true);
  await app.click(tid('duplicates-keep-oldest'));
  await app.until(`return document.querySelector('[data-testid="duplicates-clone"]').disabled === false`, 15000);
  await app.paintedScreenshot('duplicates-clone-offered');
  const freeBefore = Number(run('df', ['--output=avail', '-B1', btrfs.dir]).split('\n')[1]);

  await app.click(tid('duplicates-clone'));
  const asked = await app.dialog();
  assert.match(asked.text, /^Replace 2 selected copies with clones of the copy that stays\?/);
  await app.answerDialog(true);
  await app.waitFor(tid('duplicates-clone-notice'));
  const notice = await app.text(tid('duplicates-clone-notice'));
  assert.match(notice, /^Replaced 2 copies with clones: .+ freed on the disk\.$/);

  // Every name is there with the same bytes, times and mode; the extents are the kept file's.
  const bytes = readFileSync(kept);
  copies.forEach((c, i) => {
    const now = statSync(c);
    assert.equal(readFileSync(c).equals(bytes), true, c);
    assert.equal(now.mtimeMs, before[i].mtimeMs, c);
    assert.equal(now.mode, before[i].mode, c);
    assert.notEqual(now.ino, before[i].ino, c);
  });
  const keptExtents = extents(kept);
  assert.ok(keptExtents.length > 0);
  for (const c of copies) {
    const mine = extents(c);
    assert.deepEqual(mine.map((e) => [e.start, e.end]), keptExtents.map((e) => [e.start, e.end]), c);
    assert.ok(mine.every((e) => e.flags.includes('shared')), c);
  }
  run('sync', ['-f', kept]);
  const freeAfter = Number(run('df', ['--output=avail', '-B1', btrfs.dir]).split('\n')[1]);
  assert.ok(freeAfter - freeBefore >= 60 * (1 << 20), `freed ${freeAfter - freeBefore}`);
  // The copies are unticked; the set is still a set of identical files.
  assert.equal(await app.text(tid('duplicates-total')), 'Nothing selected');
  await app.paintedScreenshot('duplicates-cloned');
});
