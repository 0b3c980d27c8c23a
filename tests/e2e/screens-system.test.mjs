// The "System files" group as a user meets it: measured with the scan below the user's
// categories, its own button, a confirmation that the files cannot go to the Trash, and a plain
// message when the administrator's step cannot happen (this machine runs no polkit in the test
// run). Nothing of the system is touched here; the polkit suite cleans through the real step.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { fixtureHome } from './fixture.mjs';
import { startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;
const ITEMS = ['apt_cache', 'journal', 'core_dumps', 'var_tmp', 'crash_reports', 'snap_revisions', 'flatpak_unused'];

let fx;
let app;

before(async () => {
  fx = fixtureHome('screens-system');
  app = await startKlarix(fx.env);
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

test('the scan measures system files in a group of their own, below the categories', async () => {
  await app.click(tid('dashboard-clean'));
  await app.waitFor(tid('results-view'), 60000);
  await app.waitFor(tid('system-files'), 30000);
  await app.until(`return !document.querySelector('[data-testid="system-scanning"]')`, 60000);
  // Every item of this system is either offered or named as not available here.
  const offered = await app.run(`return [...document.querySelectorAll('[data-testid^="system-"][data-testid$="-checkbox"]')]
    .map((e) => e.dataset.testid.slice('system-'.length, -'-checkbox'.length))`);
  const unavailable = (await app.texts(tid('system-unavailable'))).join(' ');
  for (const id of ITEMS) {
    assert.ok(offered.includes(id) || unavailable.length > 0, `${id} neither offered nor named`);
  }
  assert.ok(offered.includes('var_tmp'), `offered: ${offered}`);
  // The group follows the user's categories, and the main Clean button is not its button.
  const order = await app.run(`const g = document.querySelector('[data-testid="system-files"]');
    const cards = [...document.querySelectorAll('[data-testid^="category-"]')];
    return cards.every((c) => c.compareDocumentPosition(g) & Node.DOCUMENT_POSITION_FOLLOWING);`);
  assert.equal(order, true);
  assert.equal((await app.text(tid('system-clean-button'))).trim(), 'Clean system files…');
  await app.run(`document.querySelector('[data-testid="system-files"]').scrollIntoView({ block: 'start' })`);
  await app.paintedScreenshot('system-files-group');
});

test('cleaning asks first, says it cannot go to the Trash, and ends in a plain message without the step', async () => {
  await app.clickCentered(tid('system-var_tmp-checkbox'));
  await app.clickCentered(tid('system-var_tmp-checkbox'));
  await app.clickCentered(tid('system-clean-button'));
  const dialog = await app.dialog();
  assert.match(dialog.text, /cannot go to the Trash/);
  assert.match(dialog.text, /Old files in \/var\/tmp/);
  await app.click(tid('dialog-confirm'));
  const message = await app.until(`const m = document.querySelector('[data-testid="system-message"]');
    return m && m.innerText.trim()`, 30000);
  assert.match(message, /Nothing was changed/);
  // A plain message in the group, not the page's error banner.
  assert.equal(await app.run(`return document.querySelector('[data-testid="error-banner"]') === null`), true);
});
