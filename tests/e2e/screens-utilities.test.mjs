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
  await app.click(tid('subtab-duplicates'));
  await app.click(tid('find-duplicates'));
  const asked = await app.dialog();
  assert.deepEqual([asked.title, asked.text], ['Klarix', 'Please enter a directory path to scan']);
  await app.answerDialog(true);
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="duplicate-group"]').length`), 0);

  // Typed with "~" for the home folder into the field the user clicked, and sent with Enter.
  const typed = `~/${path.relative(fx.home, fx.dupes)}`;
  await app.click(tid('duplicates-input'));
  await app.type(tid('duplicates-input'), typed);
  await app.until(`const field = document.activeElement;
    return field?.dataset.testid === 'duplicates-input' && field.value === arguments[0]`, 15000, typed);
  await app.keys('\uE007');
  await app.waitFor(tid('duplicate-group'));
  const groups = await app.run(`return [...document.querySelectorAll('[data-testid="duplicate-group"]')].map((g) => ({
      text: g.innerText,
      files: [...g.querySelectorAll('[data-testid="duplicate-path"]')].map((p) => p.title).sort(),
    }))`);
  assert.equal(groups.length, fx.groups.length);
  const sizes = ['1.0 MB', '307 kB', '8.2 kB'];
  groups.forEach((g, i) => {
    assert.deepEqual(g.files, [...fx.groups[i].files].sort());
    // Each path as its file name first, then its folder.
    const first = fx.groups[i].files.map((f) => path.basename(f));
    for (const name of first) assert.ok(g.text.includes(name), `${name} in ${g.text}`);
    assert.match(g.text, new RegExp(`Duplicate Cluster[\\s\\S]*${fx.groups[i].files.length} copies`, 'i'));
    assert.match(g.text, new RegExp(`${sizes[i].replace('.', '\\.')}\\s*per copy`));
  });
  await app.paintedScreenshot('utilities-duplicates');

  // A folder without duplicates says so, and so does one that does not exist.
  const lonely = path.join(fx.home, 'Documents', 'lonely');
  put(path.join(lonely, 'a.txt'), 100, { seed: 'a' });
  put(path.join(lonely, 'b.txt'), 100, { seed: 'b' });
  await app.type(tid('duplicates-input'), lonely);
  await app.click(tid('find-duplicates'));
  await app.waitFor(tid('duplicates-none'));
  assert.equal((await app.text(tid('duplicates-none'))).trim(), `No duplicate files in ${lonely}.`);
  assert.equal(await app.run(`return document.querySelectorAll('[data-testid="duplicate-group"]').length`), 0);
  await app.paintedScreenshot('utilities-duplicates-none');

  const missing = path.join(fx.home, 'Documents', 'not-there');
  await app.type(tid('duplicates-input'), missing);
  await app.click(tid('find-duplicates'));
  await app.waitFor(tid('duplicates-error'));
  assert.equal((await app.text(tid('duplicates-error'))).trim(), `No such folder: ${missing}`);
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
    'CAUTION: Secure deletion is IRREVERSIBLE.',
    '',
    `"${typed}" (5.0 kB) will be overwritten 3 times with zeros, ones, and random bytes, then destroyed.`,
    '',
    'Proceed?',
  ].join('\n');
  await app.type(tid('shredder-input'), typed);

  // Escape cancels and leaves everything as it was.
  await app.click(tid('shred-button'));
  const shown = await app.dialog();
  // Nothing irreversible on one key press: focus starts on "Cancel".
  assert.deepEqual(shown, { title: 'Klarix', text: question, focused: 'dialog-cancel', role: 'alertdialog', modal: 'true' });
  await app.paintedScreenshot('utilities-shredder-question');
  await app.answerDialog(false);
  assert.ok(existsSync(secret));
  assert.equal((await app.text(status)).trim(), 'Please enter the full path to a file.');
  assert.equal(await app.run(`return document.querySelector('[data-testid="shredder-input"]').value`), typed);

  // Enter in the field asks again; Enter in the dialog closes it and shreds nothing; the
  // "Shred" button agrees.
  await app.cmd('POST', `/element/${await app.find(tid('shredder-input'))}/value`, { text: '\uE007' });
  assert.equal((await app.dialog()).text, question);
  await app.until(`return document.activeElement?.dataset.testid === 'dialog-cancel'`);
  await app.keys('\uE007');
  await app.until(`return !document.querySelector('[data-testid="dialog"]')`);
  assert.ok(existsSync(secret), 'Enter on the question shredded the file');
  await app.cmd('POST', `/element/${await app.find(tid('shredder-input'))}/value`, { text: '\uE007' });
  await app.answerDialog(true);
  await app.until(`return document.querySelector('[data-testid="shredder-status"]').innerText.startsWith('Successfully')`);
  assert.equal((await app.text(status)).trim(),
    'Successfully shredded 5.0 kB! The file was overwritten 3 times following the DoD 5220.22-M pattern (zeros, ones, random) and deleted.');
  assert.ok(await app.run(`return document.querySelector('[data-testid="shredder-status"]').classList.contains('status-success')`));
  assert.equal(await app.run(`return document.querySelector('[data-testid="shredder-input"]').value`), '');
  assert.ok(!existsSync(secret), 'the file is still there');
  await app.paintedScreenshot('utilities-shredder-done');

  // A folder is not a file: the checks refuse it before anything is asked, and the field
  // keeps its text.
  await app.type(tid('shredder-input'), fx.dupes);
  await app.click(tid('shred-button'));
  await app.until(`return document.querySelector('[data-testid="shredder-status"]').innerText.startsWith('Shredding failed')`);
  assert.equal(await app.run(`return document.querySelector('[data-testid="dialog"]')`), null);
  assert.equal((await app.text(status)).trim(), 'Shredding failed: Target is not a valid file');
  assert.ok(existsSync(fx.dupes));
  await app.paintedScreenshot('utilities-shredder-failed');

  // The texts claim no certification.
  const view = await app.text(tid('shredder-view'));
  assert.doesNotMatch(view, /Certified|compliant/i);
  assert.equal(await app.run(`return document.querySelector('[data-testid="shredder-passes"]').textContent.trim()`), '3 overwrite passes');
  assert.match(view, /On SSDs and copy-on-write file systems the drive may keep old copies of the data that overwriting cannot reach\./);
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
  assert.match((await app.dialog()).text, /\(629 MB\)/);
  await app.answerDialog(true);
  await app.until(`return document.querySelector('[data-testid="shred-button"]').disabled`);
  assert.match(await app.text(tid('shredder-status')), /^Overwriting file sectors/);

  // Another tab opens and its figures arrive from the back end while the shred goes on. Nothing
  // waits in between: a screenshot here would wait for frames the busy window is slow to give,
  // and a fast disk would finish the shred meanwhile.
  await app.click(tid('tab-optimization'));
  await app.waitFor(tid('memory-in-use'));
  await app.waitFor(tid('startup-row'));
  assert.ok(existsSync(big), 'the shred ended before the other tab was shown: make the file larger');
  assert.equal(statSync(big).size, 600 * 1024 * 1024);
  await app.paintedScreenshot('utilities-other-tab-during-shred');

  // Back on the shredder, a shred still running shows as running.
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-shredder'));
  const [running, shown] = await app.run(`return [document.querySelector('[data-testid="shred-button"]').disabled,
    document.querySelector('[data-testid="shredder-status"]').innerText]`);
  if (running) {
    assert.match(shown, /^Overwriting file sectors/);
    await app.paintedScreenshot('utilities-shredder-running');
  }

  // The shred still completes, with no view left to report it.
  const end = Date.now() + 60000;
  while (existsSync(big) && Date.now() < end) await new Promise((r) => setTimeout(r, 200));
  assert.ok(!existsSync(big), 'the shred did not finish');
});

test('the privacy page offers only what Klarix does, names no other system, and its button opens the shredder', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-privacy'));
  await app.waitFor(tid('privacy-view'));
  const text = await app.text(tid('privacy-view'));
  // No lookup, scan or clean that has nothing behind it, and no Windows words on Linux.
  assert.doesNotMatch(text, /Dark Web|Scan Dark Web|Optimize|Clean Trackers|Not scanned|Microsoft|Windows|telemetry/i);
  assert.match(text, /cookies, history, saved passwords and sign-ins are never touched/);
  assert.match(text, /Settings > Privacy > File History & Trash/);
  assert.equal((await app.text(tid('subtab-privacy'))).trim(), 'Privacy');
  // Every button on the page does something real.
  const buttons = await app.run(`return [...document.querySelectorAll('[data-testid="privacy-view"] button')].map((b) => b.dataset.testid)`);
  assert.deepEqual(buttons, ['privacy-open-shredder']);
  await app.paintedScreenshot('utilities-privacy');
  await app.click(tid('privacy-open-shredder'));
  await app.waitFor(tid('shredder-view'));
  assert.equal(await app.run(`return document.querySelector('[data-testid="subtab-shredder"]').getAttribute('aria-selected')`), 'true');
});
