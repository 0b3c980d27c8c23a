// Duplicates you can act on, in the real window: the folder from the system picker (through its
// test switch), progress, ticks by each keep rule, the last copy of a set refused, a move to the
// Trash with its confirmation, Undo, Open in the file manager, thumbnails of pictures; and the
// shredder's file picker.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { put } from './fixture.mjs';
import { repo, scratchHome, startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;
const DAY_MS = 24 * 3600 * 1000;

let home;
let app;
let folder;
let opened;
let photos;
let notes;

function dated(file, daysAgo) {
  const when = new Date(Date.now() - daysAgo * DAY_MS);
  utimesSync(file, when, when);
  return file;
}

before(async () => {
  home = scratchHome('screens-duplicates');
  folder = path.join(home.home, 'Pictures', 'sets');
  // A picture in three places: the shortest path is neither the oldest nor the newest copy.
  const picture = path.join(repo, 'resources', 'icons', 'klarix-256.png');
  photos = {
    shortest: path.join(folder, 'logo.png'),
    oldest: path.join(folder, 'archive', '2019', 'logo.png'),
    newest: path.join(folder, 'inbox', 'today', 'logo.png'),
  };
  for (const [which, file] of Object.entries(photos)) {
    mkdirSync(path.dirname(file), { recursive: true });
    copyFileSync(picture, file);
    dated(file, { shortest: 20, oldest: 400, newest: 1 }[which]);
  }
  notes = {
    oldest: dated(put(path.join(folder, 'notes.txt'), 4096, { seed: 'notes' }), 30),
    newest: dated(put(path.join(folder, 'backup', 'notes.txt'), 4096, { seed: 'notes' }), 2),
  };
  put(path.join(folder, 'unique.txt'), 4096, { seed: 'unique' });

  // Stands in for the desktop's opener: notes what it was asked to open.
  const bin = path.join(home.home, 'bin');
  mkdirSync(bin, { recursive: true });
  opened = path.join(home.home, 'opened.txt');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);

  app = await startKlarix({
    ...home.env,
    PATH: `${bin}:${process.env.PATH}`,
    KLARIX_TEST_CHOOSE_PATH: folder,
  });
});

after(async () => {
  await stopKlarix(app);
  home?.remove();
});

const ticked = () =>
  app.run(`return [...document.querySelectorAll('[data-testid="duplicate-path"]')]
    .filter((l) => l.querySelector('[data-testid="duplicate-tick"]').checked).map((l) => l.dataset.path).sort()`);

test('the folder comes from the picker, and the sets show with thumbnails', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-duplicates'));
  await app.click(tid('duplicates-choose'));
  await app.until(`return document.querySelector('[data-testid="duplicates-input"]').value === arguments[0]`, 15000, folder);
  await app.click(tid('find-duplicates'));
  await app.waitFor(tid('duplicate-group'));
  const sets = await app.run(`return [...document.querySelectorAll('[data-testid="duplicate-group"]')]
    .map((g) => [...g.querySelectorAll('[data-testid="duplicate-path"]')].map((l) => l.dataset.path).sort())`);
  assert.deepEqual(sets, [Object.values(photos).sort(), Object.values(notes).sort()]);
  // Pictures get a thumbnail the back end made; text files none.
  await app.until(`return [...document.querySelectorAll('[data-testid="duplicate-thumbnail"]')]
    .filter((i) => i.complete && i.naturalWidth > 0).length === 3`);
  const sources = await app.run(`return [...document.querySelectorAll('[data-testid="duplicate-thumbnail"]')].map((i) => i.src.slice(0, 22))`);
  assert.deepEqual(sources, Array(3).fill('data:image/png;base64,'));
  assert.equal(await app.text(tid('duplicates-total')), 'Nothing selected');
  await app.paintedScreenshot('duplicates-sets');
});

test('each keep rule ticks all but the copy it keeps, in every set and in one', async () => {
  const all = [...Object.values(photos), ...Object.values(notes)];
  const but = (...kept) => all.filter((f) => !kept.includes(f)).sort();
  await app.click(tid('duplicates-keep-oldest'));
  assert.deepEqual(await ticked(), but(photos.oldest, notes.oldest));
  await app.click(tid('duplicates-keep-newest'));
  assert.deepEqual(await ticked(), but(photos.newest, notes.newest));
  await app.click(tid('duplicates-keep-shortest'));
  assert.deepEqual(await ticked(), but(photos.shortest, notes.oldest));
  // 2 pictures of 10 kB and one 4 kB note.
  const picture = readFileSync(photos.shortest).length;
  // A move to the Trash frees nothing yet: the total says where the files go.
  assert.match(await app.text(tid('duplicates-total')), /^3 selected · .+ to move to the Trash$/);
  assert.equal(await app.run(`return document.querySelector('[data-testid="duplicates-total"]').innerText.includes(arguments[0])`,
    `${((2 * picture + 4096) / 1000).toFixed(1)} kB`), true);
  await app.paintedScreenshot('duplicates-keep-shortest');

  // One set on its own: the other set's ticks stay as they were.
  await app.run(`const s = document.querySelectorAll('[data-testid="duplicate-group-rule"]')[0];
    s.value = 'newest'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
  assert.deepEqual(await ticked(), but(photos.newest, notes.oldest));
});

test('the last copy of a set cannot be ticked', async () => {
  // The notes set has one copy ticked (the newest); ticking the other would empty it.
  await app.click(`[data-path="${notes.oldest}"] [data-testid="duplicate-tick"]`);
  const refused = await app.dialog();
  assert.equal(refused.text, 'One copy of every file stays: untick another copy first.');
  await app.answerDialog(true);
  assert.deepEqual(await ticked(), [photos.oldest, photos.shortest, notes.newest].sort());
});

test('Open shows the copy\'s folder in the file manager', async () => {
  await app.clickCentered(`[data-path="${photos.oldest}"] [data-testid="duplicate-open"]`);
  for (let i = 0; i < 150 && !existsSync(opened); i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(readFileSync(opened, 'utf8'), path.dirname(photos.oldest));
});

test('the ticked copies go to the Trash after asking, and Undo puts them back', async () => {
  const trash = path.join(home.env.XDG_DATA_HOME, 'Trash');
  const gone = [photos.oldest, photos.shortest, notes.newest];
  await app.click(tid('duplicates-trash'));
  const asked = await app.dialog();
  assert.match(asked.text, /^Move 3 selected files \(.+\) to the Trash\? One copy of every set stays, and Undo puts them back\.$/);
  await app.answerDialog(true);
  await app.waitFor(tid('duplicates-undo'));
  assert.match(await app.text(tid('duplicates-notice')), /^Moved 3 files \(.+\) to the Trash\./);
  for (const f of gone) assert.equal(existsSync(f), false, f);
  assert.equal(existsSync(photos.newest), true);
  assert.equal(existsSync(notes.oldest), true);
  assert.equal(readdirSync(path.join(trash, 'files')).length, 3);
  // Each set is down to one copy: none is shown any more.
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="duplicate-group"]').length`), 0);
  await app.paintedScreenshot('duplicates-moved');

  await app.click(tid('duplicates-undo'));
  await app.until(`return (document.querySelector('[data-testid="duplicates-notice"]')?.innerText ?? '').startsWith('Restored 3 files.')`);
  for (const f of gone) assert.equal(existsSync(f), true, f);
  assert.equal(readdirSync(path.join(trash, 'files')).length, 0);
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="duplicate-group"]').length`), 2);
  await app.paintedScreenshot('duplicates-undone');
});

test('a search of the home leaves caches out unless asked, and paths wrap only after a separator', async () => {
  const shaders = path.join(home.env.XDG_CACHE_HOME, 'mesa_shader_cache');
  const blobs = ['a1/0d5f6e2b9c7a4e13', 'b7/0d5f6e2b9c7a4e13'].map((rel) => put(path.join(shaders, rel), 8192, { seed: 'shader' }));
  const field = tid('duplicates-input');
  await app.run(`const f = document.querySelector(arguments[0]); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`, field);
  await app.type(field, '~');
  const inSets = () => app.run(`return [...document.querySelectorAll('[data-testid="duplicate-path"]')].map((l) => l.dataset.path)`);
  await app.click(tid('find-duplicates'));
  await app.waitFor(tid('duplicate-group'));
  let paths = await inSets();
  assert.ok(paths.includes(photos.newest), paths.join('\n'));
  assert.ok(!paths.some((p) => p.startsWith(home.env.XDG_CACHE_HOME)), paths.join('\n'));

  await app.click(tid('duplicates-include-caches'));
  await app.click(tid('find-duplicates'));
  await app.until(`return [...document.querySelectorAll('[data-testid="duplicate-path"]')].some((l) => l.dataset.path.includes('mesa_shader_cache'))`, 30000);
  paths = await inSets();
  for (const blob of blobs) assert.ok(paths.includes(blob), blob);
  // Every line of a folder text ends at a separator (or is the text's last line).
  const lines = await app.run(`const out = [];
    for (const el of document.querySelectorAll('.dup-folder')) {
      const text = el.textContent; const range = document.createRange(); let top = null; let line = '';
      const node = [...el.childNodes].flatMap((n) => n.nodeType === 3 ? [n] : [...n.childNodes]);
      for (const t of node) for (let i = 0; i < t.length; i++) {
        range.setStart(t, i); range.setEnd(t, i + 1);
        const y = Math.round(range.getBoundingClientRect().top);
        if (top !== null && y > top + 2) { out.push(line); line = ''; }
        top = y; line += t.data[i];
      }
    }
    return out;`);
  for (const line of lines) assert.match(line, /[\/\\]$/, `a folder line breaks inside a name: ${line}`);
  await app.paintedScreenshot('duplicates-with-caches');
  await app.click(tid('duplicates-include-caches'));
});

test('the shredder takes its file from the picker', async () => {
  await stopKlarix(app);
  const secret = put(path.join(home.home, 'Documents', 'secret.txt'), 100, { seed: 'secret' });
  app = await startKlarix({ ...home.env, KLARIX_TEST_CHOOSE_PATH: secret });
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-shredder'));
  await app.click(tid('shredder-choose'));
  await app.until(`return document.querySelector('[data-testid="shredder-input"]').value === arguments[0]`, 15000, secret);
  await app.paintedScreenshot('shredder-chosen');
  // Nothing was shredded by choosing.
  assert.equal(existsSync(secret), true);
});
