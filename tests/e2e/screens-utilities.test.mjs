// The Utilities & Privacy tab on a fixture home: the duplicate finder, the shredder with its
// confirmation, the breach lookup without a network, and a window that stays responsive while
// a long shred runs.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fixtureHome, put } from './fixture.mjs';
import { startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;

let fx;
let app;

before(async () => {
  fx = fixtureHome('screens-utilities');
  app = await startKlarix(fx.env);
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

test('"REVIEW" on the dashboard opens the Duplicate Finder', async () => {
  await app.click(tid('dashboard-review'));
  await app.waitFor(tid('duplicates-view'));
  assert.equal(await app.run(`return document.querySelector('[data-testid="tab-utilities"]').getAttribute('aria-current')`), 'page');
  assert.equal(await app.run(`return document.querySelector('[data-testid="subtab-duplicates"]').getAttribute('aria-selected')`), 'true');
});

test('the duplicate finder asks for a folder, then shows the fixture\'s groups, largest first', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('find-duplicates'));
  assert.equal(await app.alertText(), 'Please enter a directory path to scan');
  await app.acceptAlert();
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="duplicate-group"]').length`), 0);

  await app.type(tid('duplicates-input'), fx.dupes);
  await app.click(tid('find-duplicates'));
  await app.waitFor(tid('duplicate-group'));
  const groups = await app.run(`return [...document.querySelectorAll('[data-testid="duplicate-group"]')].map((g) => ({
      text: g.innerText,
      files: [...g.querySelectorAll('[data-testid="duplicate-path"]')].map((p) => p.title).sort(),
    }))`);
  assert.equal(groups.length, fx.groups.length);
  const sizes = ['1.0 MB', '300 KB', '8.0 KB'];
  groups.forEach((g, i) => {
    assert.deepEqual(g.files, [...fx.groups[i].files].sort());
    assert.match(g.text, new RegExp(`Duplicate Cluster[\\s\\S]*${fx.groups[i].files.length} copies`, 'i'));
    assert.match(g.text, new RegExp(`${sizes[i].replace('.', '\\.')}\\s*per copy`));
  });
  await app.paintedScreenshot('utilities-duplicates');

  // A folder without duplicates shows nothing below the field.
  const lonely = path.join(fx.home, 'Documents', 'lonely');
  put(path.join(lonely, 'a.txt'), 100, { seed: 'a' });
  put(path.join(lonely, 'b.txt'), 100, { seed: 'b' });
  await app.type(tid('duplicates-input'), lonely);
  await app.click(tid('find-duplicates'));
  await app.until(`return !document.querySelector('[data-testid="duplicates-searching"]') &&
      document.querySelectorAll('[data-testid="duplicate-group"]').length === 0`);
  assert.equal(await app.run(`return document.querySelector('[data-testid="duplicates-error"]')`), null);
});

test('the shredder refuses an empty field, asks first, then destroys the file', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-shredder'));
  await app.waitFor(tid('shredder-view'));

  await app.click(tid('shred-button'));
  const status = tid('shredder-status');
  assert.equal((await app.text(status)).trim(), 'Please enter the full path to a file.');
  assert.ok(await app.run(`return document.querySelector('[data-testid="shredder-status"]').classList.contains('status-error')`));
  await app.paintedScreenshot('utilities-shredder-empty');

  const secret = path.join(fx.home, 'Documents', 'payroll 2026.xlsx');
  mkdirSync(path.dirname(secret), { recursive: true });
  writeFileSync(secret, Buffer.alloc(5000, 7));
  // Typed with surrounding spaces: the question shows them, the back end gets the plain path.
  const typed = `  ${secret} `;
  const question = [
    'CAUTION: DoD 5220.22-M Secure Deletion is IRREVERSIBLE.',
    '',
    `"${typed}" will be overwritten 3 times with zeros, ones, and pseudo-random bytes, then destroyed.`,
    '',
    'Proceed?',
  ].join('\n');
  await app.type(tid('shredder-input'), typed);

  // Cancel leaves everything as it was.
  await app.click(tid('shred-button'));
  assert.equal(await app.alertText(), question);
  await app.dismissAlert();
  assert.ok(existsSync(secret));
  assert.equal((await app.text(status)).trim(), 'Please enter the full path to a file.');
  assert.equal(await app.run(`return document.querySelector('[data-testid="shredder-input"]').value`), typed);

  await app.click(tid('shred-button'));
  assert.equal(await app.alertText(), question);
  await app.acceptAlert();
  await app.until(`return document.querySelector('[data-testid="shredder-status"]').innerText.startsWith('Successfully')`);
  assert.equal((await app.text(status)).trim(),
    'Successfully shredded 4.9 KB! Data has been sanitized according to DoD 5220.22-M standards and deleted.');
  assert.ok(await app.run(`return document.querySelector('[data-testid="shredder-status"]').classList.contains('status-success')`));
  assert.equal(await app.run(`return document.querySelector('[data-testid="shredder-input"]').value`), '');
  assert.ok(!existsSync(secret), 'the file is still there');
  await app.paintedScreenshot('utilities-shredder-done');

  // A folder is not a file: the back end's refusal is shown and the field keeps its text.
  await app.type(tid('shredder-input'), fx.dupes);
  await app.click(tid('shred-button'));
  await app.alertText();
  await app.acceptAlert();
  await app.until(`return document.querySelector('[data-testid="shredder-status"]').innerText.startsWith('Shredding failed')`);
  assert.equal((await app.text(status)).trim(), 'Shredding failed: Target is not a valid file');
  assert.ok(existsSync(fx.dupes));
  await app.paintedScreenshot('utilities-shredder-failed');
});

test('the window stays responsive while a long shred runs', async () => {
  // A large sparse file: nothing to write up front, but the shredder writes every byte of it
  // three times.
  const big = path.join(fx.home, 'Videos', 'old-backup.img');
  mkdirSync(path.dirname(big), { recursive: true });
  writeFileSync(big, '');
  truncateSync(big, 600 * 1024 * 1024);

  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-shredder'));
  await app.type(tid('shredder-input'), big);
  await app.click(tid('shred-button'));
  await app.alertText();
  await app.acceptAlert();
  await app.until(`return document.querySelector('[data-testid="shred-button"]').disabled`);
  assert.match(await app.text(tid('shredder-status')), /^Overwriting file sectors/);
  await app.paintedScreenshot('utilities-shredder-running');

  // Another tab opens and its figures arrive from the back end while the shred goes on.
  await app.click(tid('tab-optimization'));
  await app.waitFor(tid('memory-in-use'));
  await app.waitFor(tid('startup-row'));
  assert.ok(existsSync(big), 'the shred ended before the other tab was shown: make the file larger');
  assert.equal(statSync(big).size, 600 * 1024 * 1024);
  await app.paintedScreenshot('utilities-other-tab-during-shred');

  // The shred still completes, with no view left to report it.
  const end = Date.now() + 60000;
  while (existsSync(big) && Date.now() < end) await new Promise((r) => setTimeout(r, 200));
  assert.ok(!existsSync(big), 'the shred did not finish');
});

test('the breach lookup says honestly that the service could not be reached', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-privacy'));
  await app.waitFor(tid('privacy-view'));

  await app.type(tid('breach-input'), 'no at sign here');
  await app.click(tid('breach-button'));
  assert.equal(await app.alertText(), 'Please enter a valid email address.');
  await app.acceptAlert();
  assert.equal(await app.run(`return document.querySelector('[data-testid="breach-result"]')`), null);

  await app.type(tid('breach-input'), 'jane.doe@example.com');
  await app.click(tid('breach-button'));
  await app.waitFor(tid('breach-result'));
  assert.equal((await app.text(tid('breach-result'))).trim(), 'Could not reach the breach lookup service.');
  assert.equal((await app.text(tid('breach-button'))).trim(), 'Scan Dark Web');

  // The two cards without checks behind them say so.
  assert.equal(await app.run(`return document.querySelector('[data-testid="tracker-badge"]').textContent.trim()`), 'Not scanned');
  for (const id of ['telemetry-optimize', 'clean-trackers']) {
    const state = await app.run(`const b = document.querySelector('[data-testid="${id}"]'); return [b.disabled, b.title]`);
    assert.deepEqual(state, [true, 'Not available yet']);
  }
  await app.paintedScreenshot('utilities-privacy');
});
