// The duplicate search in the real window, a second time: the files an earlier search read are
// taken from what it remembered (said on screen), a folder of originals is marked and its copies
// never ticked, and a search is paused and resumed with the same outcome.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { put } from './fixture.mjs';
import { scratchHome, startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let home;
let app;
let folder;
let originals;
const PAIRS = 3000;

before(async () => {
  home = scratchHome('screens-duplicates-remembered');
  folder = path.join(home.home, 'Photos');
  originals = path.join(folder, 'originals');
  // Many pairs of small copies, so that the search has something to remember; and three sets
  // the originals decide: one with an original, one wholly inside the originals.
  for (let i = 0; i < PAIRS; i++) {
    const seed = `pair ${i}`;
    put(path.join(folder, 'many', `${i % 50}`, `a${i}.txt`), 200 + (i % 40), { seed });
    put(path.join(folder, 'many', `${i % 50}`, `b${i}.txt`), 200 + (i % 40), { seed });
  }
  put(path.join(originals, 'beach.jpg'), 9000, { seed: 'beach', days: 400 });
  put(path.join(folder, 'inbox', 'beach.jpg'), 9000, { seed: 'beach', days: 1 });
  put(path.join(folder, 'old', 'beach.jpg'), 9000, { seed: 'beach', days: 900 });
  put(path.join(originals, 'a', 'sea.jpg'), 7000, { seed: 'sea' });
  put(path.join(originals, 'b', 'sea.jpg'), 7000, { seed: 'sea' });
  // What the search remembers must be older than the clock's tick when it reads.
  await sleep(2500);
  app = await startKlarix({ ...home.env, KLARIX_TEST_CHOOSE_PATH: originals });
});

after(async () => {
  await stopKlarix(app);
  home?.remove();
});

const groupsShown = () =>
  app.run(`return [...document.querySelectorAll('[data-testid="duplicate-group"]')]
    .map((g) => [...g.querySelectorAll('[data-testid="duplicate-path"]')].map((l) => l.dataset.path).sort()).sort((a, b) => a[0] < b[0] ? -1 : 1)`);

async function searchAndWait() {
  await app.click(tid('find-duplicates'));
  await app.until(`return !document.querySelector('[data-testid="duplicates-searching"]') &&
    document.querySelectorAll('[data-testid="duplicate-group"]').length > 0`, 60000);
}

let firstGroups;

test('a search can be paused and resumed, and finds what it would have found', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-duplicates'));
  await app.type(tid('duplicates-input'), folder);
  // Pause the moment the search shows it runs.
  const paused = await app.exec(`
    document.querySelector('[data-testid="find-duplicates"]').click();
    for (let i = 0; i < 2000; i++) {
      const pause = document.querySelector('[data-testid="duplicates-pause"]');
      if (pause) { pause.click(); return true; }
      await new Promise((r) => setTimeout(r, 2));
    }
    return false;`);
  assert.equal(paused, true);
  await app.waitFor(tid('duplicates-resume'));
  // The first report of the held search (before it, the page knows only that it is paused).
  await app.until(`return document.querySelector('[data-testid="duplicates-progress"]').innerText.startsWith('Paused: ')`, 15000);
  const held = await app.text(tid('duplicates-progress'));
  await sleep(1000);
  // Held: nothing more is found or read while paused.
  assert.equal(await app.text(tid('duplicates-progress')), held);
  assert.ok(await app.run(`return !!document.querySelector('[data-testid="duplicates-searching"]')`));
  await app.paintedScreenshot('duplicates-paused');
  await app.click(tid('duplicates-resume'));
  await app.until(`return document.querySelectorAll('[data-testid="duplicate-group"]').length > 0`, 60000);
  firstGroups = await groupsShown();
  assert.equal(firstGroups.length, PAIRS + 2);
});

test('a second search takes the unchanged files from what the first one read, and says so', async () => {
  assert.ok(existsSync(path.join(home.env.XDG_CONFIG_HOME, 'klarix', 'duplicate-hashes.bin')));
  await searchAndWait();
  const line = await app.text(tid('duplicates-remembered'));
  const match = /^([\d,]+) files remembered from earlier searches, (\d+) files? read\.$/.exec(line);
  assert.ok(match, line);
  assert.ok(Number(match[1].replace(/,/g, '')) >= 2 * PAIRS, line);
  assert.equal(match[2], '0');
  assert.deepEqual(await groupsShown(), firstGroups);
  await app.paintedScreenshot('duplicates-remembered');
});

test('a folder of originals is marked, its copies never ticked, a set wholly inside it not removable', async () => {
  await app.click(tid('duplicates-add-originals'));
  await app.until(`return document.querySelector('[data-testid="duplicates-original-folder"]')?.dataset.path === arguments[0]`, 15000, originals);
  // The changed choice searches again.
  await app.until(`return document.querySelectorAll('[data-testid="duplicate-original"]').length === 3 &&
    !document.querySelector('[data-testid="duplicates-searching"]')`, 60000);
  for (const rule of ['oldest', 'newest', 'shortest', 'first_folder']) {
    await app.click(tid(`duplicates-keep-${rule}`));
    const tickedOriginals = await app.run(`return [...document.querySelectorAll('[data-original="yes"] [data-testid="duplicate-tick"]')]
      .filter((t) => t.checked || !t.disabled).length`);
    assert.equal(tickedOriginals, 0, rule);
    const beach = await app.run(`return [...document.querySelectorAll('[data-testid="duplicate-path"]')]
      .filter((l) => l.dataset.path.endsWith('beach.jpg') && l.querySelector('[data-testid="duplicate-tick"]').checked)
      .map((l) => l.dataset.path).sort()`);
    assert.deepEqual(beach, [path.join(folder, 'inbox', 'beach.jpg'), path.join(folder, 'old', 'beach.jpg')], rule);
  }
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="duplicate-group-kept"]').length`), 1);
  await app.run(`document.querySelector('[data-original="yes"]').scrollIntoView({ block: 'center' })`);
  await app.paintedScreenshot('duplicates-originals');

  // Remembered for the folder: a window started afresh uses the same originals.
  const settings = JSON.parse((await import('node:fs')).readFileSync(path.join(home.env.XDG_CONFIG_HOME, 'klarix', 'settings.json'), 'utf8'));
  assert.deepEqual(settings.duplicate_originals, { [folder]: [originals] });
});

test('a damaged record of digests is set aside and the search still answers in full', async () => {
  const file = path.join(home.env.XDG_CONFIG_HOME, 'klarix', 'duplicate-hashes.bin');
  writeFileSync(file, 'not a record of digests');
  mkdirSync(path.dirname(file), { recursive: true });
  await searchAndWait();
  assert.equal(await app.run(`return document.querySelector('[data-testid="duplicates-remembered"]')`), null);
  assert.deepEqual(await groupsShown(), firstGroups);
  const aside = (await import('node:fs')).readdirSync(path.dirname(file)).filter((n) => n.startsWith('duplicate-hashes.bin.unreadable-'));
  assert.equal(aside.length, 1);
});
