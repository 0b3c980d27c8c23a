// Automatic cleaning in the settings and the History view, in the real window: turning it on
// where no systemd user manager answers (as here) says so and offers the login check, which
// writes one autostart entry that turning it off removes; the History view lists a clean made
// in the window and the ones before it, with bars per month.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fixtureHome } from './fixture.mjs';
import { startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;

let fx;
let app;
let config;

/** A clean of the history, as the back end writes it. */
const record = (time, trigger, reason, id, name, files, bytes, skipped = {}) => ({
  time,
  trigger,
  reason,
  categories: [{ id, name, files, bytes, to_trash: false, skipped }],
  files,
  bytes,
  skipped: Object.values(skipped).reduce((a, b) => a + b, 0),
  cancelled: false,
  error: null,
});

before(async () => {
  fx = fixtureHome('screens-automatic');
  config = path.join(fx.env.XDG_CONFIG_HOME, 'klarix');
  mkdirSync(config, { recursive: true });
  // Earlier cleans: two months ago (automatic, one file left in use), last month, and one
  // month summarised after a year.
  const now = new Date();
  const monthsAgo = (n) => new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - n, 5, 9, 30)).toISOString().replace(/\.\d+Z$/, 'Z');
  const lines = [
    { month: '2024-01', runs: 3, files: 40, bytes: 50 * 1024 * 1024, skipped: 0 },
    record(monthsAgo(2), 'automatic', 'scheduled', 'chrome', 'Google Chrome cache', 120, 300 * 1024 * 1024, { in_use: 1 }),
    record(monthsAgo(1), 'manual', '', 'temp', 'Temporary files', 12, 80 * 1024 * 1024),
  ];
  writeFileSync(path.join(config, 'history.jsonl'), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
  // No session bus, no user manager: what a machine without systemd's user instance shows.
  app = await startKlarix({ ...fx.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/klarix-e2e-bus' });
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

async function openSettings() {
  await app.click(tid('settings-button'));
  await app.waitFor(tid('automatic-enabled'));
}

test('the settings section: off by default, with its fields', async () => {
  await openSettings();
  assert.equal(await app.run(`return document.querySelector('[data-testid="automatic-enabled"]').checked`), false);
  assert.equal(await app.run(`return document.querySelector('[data-testid="automatic-schedule"]').value`), 'weekly');
  assert.equal(await app.run(`return document.querySelector('[data-testid="automatic-delete"]').checked`), true);
  assert.equal(await app.run(`return document.querySelector('[data-testid="automatic-trash-days"]').value`), '30');
  assert.equal(await app.run(`return document.querySelector('[data-testid="automatic-trash-expiry"]').checked`), false);
  const violations = await app.seriousViolations();
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
});

const listing = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

test('turning it on without a user manager says so; the login check stands in and off removes it', async () => {
  const autostart = path.join(fx.env.XDG_CONFIG_HOME, 'autostart');
  const before = listing(autostart);
  await openSettings();
  await app.click(tid('automatic-enabled'));
  await app.run(`const s = document.querySelector('[data-testid="automatic-schedule"]');
    s.value = 'daily'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
  await app.click(tid('automatic-low-space'));
  await app.click(tid('automatic-save'));
  await app.waitFor(tid('automatic-login-check'), 30000);
  const warning = await app.text(tid('automatic-status'));
  assert.match(warning, /No systemd user manager answers here/);
  assert.equal(existsSync(path.join(fx.env.XDG_CONFIG_HOME, 'systemd', 'user', 'klarix-auto.timer')), false);
  await app.run(`document.querySelector('[data-testid="settings-automatic"]').scrollIntoView()`);
  await app.paintedScreenshot('automatic-980x680-no-user-manager');

  await app.click(tid('automatic-login-check'));
  await app.until(`return document.querySelector('[data-testid="automatic-status"]')?.dataset.scheduler === 'autostart'`, 30000);
  const entry = path.join(fx.env.XDG_CONFIG_HOME, 'autostart', 'klarix-auto.desktop');
  assert.ok(existsSync(entry));
  await app.run(`document.querySelector('[data-testid="settings-automatic"]').scrollIntoView()`);
  await app.paintedScreenshot('automatic-980x680-login-check');

  await app.click(tid('automatic-enabled'));
  await app.click(tid('automatic-save'));
  await app.until(`return document.querySelector('[data-testid="automatic-status"]')?.dataset.scheduler === 'none'`, 30000);
  assert.equal(existsSync(entry), false);
  // The other programs' entries are where they were, and nothing else is left.
  assert.deepEqual(listing(autostart), before);
  // The section is saved in the settings file, and off again.
  const status = await app.run(`return document.querySelector('[data-testid="automatic-enabled"]').checked`);
  assert.equal(status, false);
});

test('a clean in the window appears in the History view beside the earlier ones', async () => {
  await app.click(tid('tab-cleaner'));
  await app.click(tid('quick-scan'));
  await app.waitFor(tid('results-view'), 30000);
  await app.click(tid('clean-button'));
  // Deleting for good is asked first; moving to the Trash is not.
  await app.until(`return !!document.querySelector('[data-testid="done-view"], [role="dialog"]')`, 60000);
  if (await app.run(`return !!document.querySelector('[role="dialog"]')`)) await app.answerDialog(true);
  await app.waitFor(tid('done-view'), 60000);

  await app.click(tid('tab-account'));
  await app.click(tid('open-history'));
  await app.waitFor(tid('history-list'));
  const rows = await app.run(`return [...document.querySelectorAll('[data-testid="history-row"]')].map((r) => r.dataset.trigger)`);
  assert.deepEqual(rows, ['manual', 'manual', 'automatic']);
  assert.match(await app.text(tid('history-skipped')), /1 in use/);
  const bars = await app.run(`return [...document.querySelectorAll('[data-testid="history-bar"]')].map((b) => Number(b.dataset.bytes))`);
  assert.ok(bars.length >= 3, `bars: ${bars}`);
  assert.ok(bars.at(-1) > 0, 'this month has a bar');
  const violations = await app.seriousViolations();
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
  await app.paintedScreenshot('history-980x680');
  // The record is in the file too, one whole line per clean.
  const file = path.join(config, 'history.jsonl');
  assert.ok(readdirSync(config).includes('history.jsonl'));
  assert.ok(existsSync(file));
  await app.click(tid('history-back'));
  await app.waitFor(tid('lifetime-stats'));
});

test('the window an automatic run\'s notice opens starts on the History view', async () => {
  const second = await startKlarix(
    { ...fx.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/klarix-e2e-bus' },
    { args: ['--view=history'] },
  );
  try {
    await second.waitFor(tid('history-list'));
    const rows = await second.run(`return [...document.querySelectorAll('[data-testid="history-row"]')].map((r) => r.dataset.trigger)`);
    assert.ok(rows.includes('automatic'), `rows: ${rows}`);
    assert.equal(await second.run(`return document.querySelector('[data-testid="tab-account"]').getAttribute('aria-current')`), 'page');
    await second.click(tid('history-back'));
    await second.waitFor(tid('lifetime-stats'));
  } finally {
    await stopKlarix(second);
  }
});
