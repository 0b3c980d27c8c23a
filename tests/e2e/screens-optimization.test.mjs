// The Optimization tab on a fixture home: live memory figures, the fixture's startup entries,
// the installed applications, and the repair of the fixture's broken launcher.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fixtureHome } from './fixture.mjs';
import { startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;

let fx;
let app;

// A Flatpak application of the user's installation and the runtime only it uses, laid out as
// flatpak lays them out.
const flatpakApp = 'org.klarix.Atlas';
const flatpakRuntime = 'org.klarix.Platform/x86_64/24';

function installFlatpakFixture(data) {
  const deployment = path.join(data, 'flatpak/app', flatpakApp, 'x86_64/stable/active');
  mkdirSync(path.join(deployment, 'export/share/applications'), { recursive: true });
  mkdirSync(path.join(deployment, 'files/bin'), { recursive: true });
  writeFileSync(path.join(deployment, 'metadata'), `[Application]\nname=${flatpakApp}\nruntime=${flatpakRuntime}\n`);
  writeFileSync(path.join(deployment, 'export/share/applications', `${flatpakApp}.desktop`),
    `[Desktop Entry]\nType=Application\nName=Atlas\nExec=/usr/bin/flatpak run ${flatpakApp}\n`);
  writeFileSync(path.join(deployment, 'files/bin/atlas'), Buffer.alloc(3 << 20));
  symlinkSync('x86_64/stable', path.join(data, 'flatpak/app', flatpakApp, 'current'));
  mkdirSync(path.join(data, 'flatpak/runtime', flatpakRuntime, 'active/files'), { recursive: true });
}

before(async () => {
  fx = fixtureHome('screens-optimization');
  installFlatpakFixture(fx.env.XDG_DATA_HOME);
  app = await startKlarix(fx.env);
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

test('"MANAGE" on the dashboard opens RAM & Startup Boot', async () => {
  await app.dashboardFigures();
  await app.click(tid('dashboard-manage'));
  await app.waitFor(tid('memory-view'));
  assert.equal(await app.run(`return document.querySelector('[data-testid="tab-optimization"]').getAttribute('aria-current')`), 'page');
  assert.equal(await app.run(`return document.querySelector('[data-testid="subtab-memory"]').getAttribute('aria-selected')`), 'true');
});

test('memory figures appear and follow the machine with each poll', async () => {
  await app.click(tid('tab-optimization'));
  await app.waitFor(tid('memory-in-use'));
  const line = await app.text(tid('memory-percent-line'));
  assert.match(line, /^\d+% used · \d+(\.\d)? [KMGT]?B available$/);
  assert.match(await app.text(tid('memory-in-use')), /In use\s*\d+(\.\d)? [KMGT]?B of \d+(\.\d)? [KMGT]?B/);
  assert.match(await app.text(tid('memory-tip')), /Memory (looks healthy\. No action needed\.|is under pressure\.)/);
  const rows = await app.texts(tid('top-app-row'));
  assert.ok(rows.length > 0);
  for (const row of rows) assert.match(row, /\d+ proc[\s\S]*\d+(\.\d)? [KMGT]?B$/);
  await app.paintedScreenshot('optimization-memory');

  // Every change of the shown figures is recorded. A helper process takes half a gigabyte and
  // then gives it back, so the machine's memory changes between polls even on an idle machine.
  await app.run(`
    window.__memoryTexts = [];
    const view = document.querySelector('[data-testid="memory-view"]');
    const record = () => {
      const text = view.querySelector('[data-testid="memory-percent-line"]')?.innerText + ' | ' +
        view.querySelector('[data-testid="top-apps"]')?.innerText;
      if (window.__memoryTexts.at(-1)?.text !== text) window.__memoryTexts.push({ at: Date.now(), text });
    };
    record();
    window.__memoryObserver = new MutationObserver(record);
    window.__memoryObserver.observe(view, { subtree: true, childList: true, characterData: true });`);
  const holder = spawn(process.execPath, ['-e', 'globalThis.b = Buffer.alloc(512 * 1024 * 1024, 1); setInterval(() => {}, 1000);'],
    { stdio: 'ignore' });
  try {
    await app.until(`return window.__memoryTexts.length >= 2`, 12000);
    holder.kill();
    const changes = await app.until(`return window.__memoryTexts.length >= 3 && window.__memoryTexts`, 12000);
    // The figures change in steps a poll apart, not continuously.
    const gaps = changes.slice(1).map((c, i) => c.at - changes[i].at);
    assert.ok(gaps.slice(1).every((gap) => gap > 1000), `gaps between changes: ${gaps.join(', ')} ms`);
  } finally {
    holder.kill();
    await app.run(`window.__memoryObserver.disconnect()`);
  }
});

test('the startup list shows the fixture\'s entries with their scope', async () => {
  await app.click(tid('tab-optimization'));
  await app.waitFor(tid('startup-row'));
  const rows = await app.run(`return [...document.querySelectorAll('[data-testid="startup-row"]')]
      .map((r) => [...r.children].filter((c) => c.tagName !== 'INPUT').map((c) => c.textContent.trim()))`);
  assert.deepEqual(rows, fx.startup.map((s) => [s.name, s.scope, s.command]));
  assert.match(await app.run(`return document.body.innerText`), /Startup items\s*\(2\)/);
  // Login items, with the desktop's own tool named; neither boot nor Windows on Linux.
  const text = await app.text(tid('startup-text'));
  assert.match(text, /when you log in/);
  assert.match(text, /Startup Applications/);
  assert.doesNotMatch(text, /boot|Windows|Task Manager/);
  await app.run(`document.querySelector('[data-testid="startup-items"]').scrollIntoView({ block: 'center' })`);
  await app.paintedScreenshot('optimization-startup');
});

// The switch acts for this user only: an entry for all users gets a Hidden copy in the user's
// autostart folder, which goes again when it is switched back on; the system's file is untouched.
test('a startup item switched off gets a hidden copy of the user\'s, and loses it when switched on', async () => {
  await app.click(tid('tab-optimization'));
  await app.waitFor(tid('startup-switch'));
  const panel = fx.startup.find((s) => s.scope === 'All users');
  const copy = path.join(fx.env.XDG_CONFIG_HOME, 'autostart', path.basename(panel.file));
  const systemText = readFileSync(panel.file, 'utf8');
  const switchOf = `[...document.querySelectorAll('[data-testid="startup-row"]')]
      .find((r) => r.textContent.includes(${JSON.stringify(panel.name)})).querySelector('[data-testid="startup-switch"]')`;
  assert.equal(await app.run(`return ${switchOf}.checked`), true);
  assert.equal(existsSync(copy), false);

  await app.run(`${switchOf}.scrollIntoView({ block: 'center' }); ${switchOf}.click()`);
  await app.until(`return !${switchOf}.checked && !${switchOf}.disabled`);
  const written = readFileSync(copy, 'utf8');
  assert.match(written, /^Hidden=true$/m);
  assert.match(written, new RegExp(`^Exec=${panel.command}$`, 'm'));
  assert.equal(readFileSync(panel.file, 'utf8'), systemText);
  // Still one row for the entry, shown off, with its scope.
  const rows = await app.run(`return [...document.querySelectorAll('[data-testid="startup-row"]')].map((r) => r.textContent)`);
  assert.equal(rows.filter((r) => r.includes(panel.name)).length, 1);
  assert.match(rows.find((r) => r.includes(panel.name)), /All users/);
  await app.paintedScreenshot('optimization-startup-switched-off');

  await app.run(`${switchOf}.click()`);
  await app.until(`return ${switchOf}.checked && !${switchOf}.disabled`);
  assert.equal(existsSync(copy), false);
  assert.equal(readFileSync(panel.file, 'utf8'), systemText);
});

// GNOME's own switch: an entry for all users with X-GNOME-Autostart-enabled=false is listed
// off, and switched on it gets a copy in the user's folder that starts.
test('an entry switched off with X-GNOME-Autostart-enabled=false is listed off and switched on by a user copy', async () => {
  const system = path.join(fx.env.XDG_CONFIG_DIRS, 'autostart', 'fixture-quiet.desktop');
  const copy = path.join(fx.env.XDG_CONFIG_HOME, 'autostart', 'fixture-quiet.desktop');
  const systemText = '[Desktop Entry]\nType=Application\nName=Fixture Quiet\nExec=/bin/true --quiet\nX-GNOME-Autostart-enabled=false\n';
  writeFileSync(system, systemText);
  try {
    // The list is read again when the screen is shown again.
    await app.click(tid('tab-account'));
    await app.click(tid('tab-optimization'));
    await app.click(tid('subtab-memory'));
    const switchOf = `[...document.querySelectorAll('[data-testid="startup-row"]')]
        .find((r) => r.textContent.includes('Fixture Quiet'))?.querySelector('[data-testid="startup-switch"]')`;
    await app.until(`return !!${switchOf}`);
    assert.equal(await app.run(`return ${switchOf}.checked`), false);
    await app.run(`${switchOf}.scrollIntoView({ block: 'center' })`);
    await app.paintedScreenshot('optimization-startup-gnome-off');

    await app.run(`${switchOf}.click()`);
    await app.until(`return ${switchOf}.checked && !${switchOf}.disabled`);
    const written = readFileSync(copy, 'utf8');
    assert.doesNotMatch(written, /^(Hidden|X-GNOME-Autostart-enabled)\s*=/m);
    assert.match(written, /^Exec=\/bin\/true --quiet$/m);
    assert.equal(readFileSync(system, 'utf8'), systemText);
    const rows = await app.run(`return [...document.querySelectorAll('[data-testid="startup-row"]')].map((r) => r.textContent)`);
    assert.match(rows.find((r) => r.includes('Fixture Quiet')), /All users/);

    await app.run(`${switchOf}.click()`);
    await app.until(`return !${switchOf}.checked && !${switchOf}.disabled`);
    assert.match(readFileSync(copy, 'utf8'), /^Hidden=true$/m);
  } finally {
    rmSync(copy, { force: true });
    rmSync(system, { force: true });
  }
});

test('installed applications are listed, largest first', async () => {
  await app.click(tid('subtab-apps'));
  await app.waitFor(tid('software-view'));
  await app.until(`return !document.querySelector('[data-testid="loading-card"]')`, 30000);
  // The cards follow the back end's list: applications with a size, largest first, equal
  // sizes in the order given.
  const listed = await app.exec(`return await window.__KLARIX_BRIDGE__.invoke('fetch_apps', {})`);
  const expected = listed.filter((a) => a.estimated_size > 0)
    .map((a, i) => ({ id: a.id, size: a.estimated_size, i }))
    .sort((a, b) => b.size - a.size || a.i - b.i)
    .map((a) => a.id);
  // The view may not have asked for its list yet when it first shows: wait for the cards.
  const cardIds = `[...document.querySelectorAll('[data-testid="app-card"]')].map((c) => c.dataset.appId)`;
  await app.until(`return ${cardIds}.length === ${expected.length}`, 30000).catch(() => {});
  assert.deepEqual(await app.run(`return ${cardIds}`), expected);
  assert.equal((await app.text(tid('mode-apps'))).trim(), `Installed Apps (${listed.length})`);
  for (const card of await app.texts(tid('app-card'))) assert.match(card, /Uninstall App/);
  await app.paintedScreenshot('optimization-apps');
});

test('"Uninstall App" of a Flatpak application names the runtime it leaves unused, which stays installed', async () => {
  await app.click(tid('tab-optimization'));
  await app.click(tid('subtab-apps'));
  await app.click(tid('mode-apps'));
  const card = `[data-testid="app-card"][data-app-id="${flatpakApp}"]`;
  await app.waitFor(card, 30000);
  await app.run(`const c = document.querySelector(arguments[0]); c.scrollIntoView({ block: 'center' });
    c.querySelector('[data-testid="uninstall-button"]').click()`, card);
  const question = (await app.dialog()).text;
  assert.equal(question, `Are you sure you want to uninstall Atlas? This runtime stays installed, though no other application uses it: ${flatpakRuntime}.`);
  await app.paintedScreenshot('optimization-uninstall-flatpak-question');
  await app.answerDialog(false);
  // Cancelled: nothing ran, the card and the runtime are where they were.
  assert.ok(await app.run(`return !document.querySelector(arguments[0]).querySelector('[data-testid="uninstalling"], [data-testid="uninstall-note"]')`, card));
  assert.ok(existsSync(path.join(fx.env.XDG_DATA_HOME, 'flatpak/runtime', flatpakRuntime)));
});

test('the broken launcher is listed under Broken Entries, moved to the Trash by "Remove Entry" and put back by Undo', async () => {
  assert.ok(existsSync(fx.broken));
  await app.click(tid('subtab-apps'));
  // No count before the check has answered.
  assert.equal((await app.text(tid('mode-registry'))).trim(), 'Broken Entries');
  await app.click(tid('mode-registry'));
  const issue = tid('registry-issue');
  await app.waitFor(issue, 30000);
  const issues = await app.run(`return [...document.querySelectorAll('[data-testid="registry-issue"]')]
      .map((e) => [e.dataset.issueKey, e.innerText])`);
  assert.equal(issues.length, 1, JSON.stringify(issues));
  const [key, text] = issues[0];
  assert.equal(key, 'App Paths\\x.desktop');
  assert.match(text, /Broken Application Entry/i);
  // The card names the entry's own file, not a registry key.
  assert.equal((await app.text(tid('registry-issue-location'))).trim(), fx.broken);
  assert.doesNotMatch(text, /registry|app paths/i);
  assert.match(text, /klarix-e2e-no-such-program/);
  assert.match(await app.text(tid('mode-registry')), /Broken Entries \(1\)/);
  await app.paintedScreenshot('optimization-registry');

  const original = readFileSync(fx.broken, 'utf8');
  await app.click(tid('clean-registry-button'));
  await app.waitFor(tid('registry-clean'));
  assert.ok(!existsSync(fx.broken), 'the broken entry is still on disk');
  // Into the Trash with its record, never deleted for good.
  const trashed = readdirSync(path.join(fx.trash, 'files')).filter((n) => n.startsWith('x') && n.endsWith('.desktop'));
  assert.equal(trashed.length, 1, JSON.stringify(trashed));
  assert.equal(readFileSync(path.join(fx.trash, 'files', trashed[0]), 'utf8'), original);
  assert.match(readFileSync(path.join(fx.trash, 'info', `${trashed[0]}.trashinfo`), 'utf8'), /^Path=.*x\.desktop$/m);
  assert.equal((await app.text(`${tid('registry-removed')} .removed-text`)).trim(), `Moved to the Trash: ${fx.broken}`);
  assert.ok(await app.run(`return !!document.querySelector('[data-testid="registry-undo"]')`));
  assert.match(await app.text(tid('mode-registry')), /Broken Entries \(0\)/);
  await app.paintedScreenshot('optimization-registry-removed');

  await app.click(tid('registry-undo'));
  await app.waitFor(tid('registry-issue'));
  assert.equal(readFileSync(fx.broken, 'utf8'), original, 'Undo put the entry back as it was');
  assert.ok(!existsSync(path.join(fx.trash, 'files', trashed[0])));
  assert.match(await app.text(tid('mode-registry')), /Broken Entries \(1\)/);
  assert.ok(!(await app.run(`return !!document.querySelector('[data-testid="registry-removed"]')`)));

  await app.click(tid('clean-registry-button'));
  await app.waitFor(tid('registry-clean'));
  assert.ok(!existsSync(fx.broken));
  assert.match(await app.text(tid('mode-registry')), /Broken Entries \(0\)/);
  // Linux's own words: no part of the view names Windows.
  assert.doesNotMatch(await app.text(tid('software-view')), /Windows/);
  // The startup entries were not touched.
  for (const s of fx.startup) assert.ok(existsSync(s.file), s.file);
  await app.paintedScreenshot('optimization-registry-clean');
});
