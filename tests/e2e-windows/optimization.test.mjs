// The Optimization tab of the Windows build under Wine, driven in Chromium: a startup entry (a
// Run value, a Startup folder's file) switched off and on writes its StartupApproved value as
// the system's own Startup page does,
// and "Clean Registry" saves a broken Run entry to a Registry Editor file before it removes it,
// from which Undo puts it back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { chromiumOptions, repo, screenshotDir, startHost, wineRoot } from './host.mjs';

let host;
let browser;
let page;

const byId = (id) => `[data-testid="${id}"]`;
const run = String.raw`HKCU\Software\Microsoft\Windows\CurrentVersion\Run`;
const approved = String.raw`HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run`;
// A program every prefix has, so the entry is not reported as broken.
const switched = { name: 'KlarixSwitchTest', command: String.raw`C:\windows\notepad.exe` };
const broken = { name: 'KlarixGoneTest', command: String.raw`"C:\klarix nowhere\gone.exe" /background` };
const folderApproved = String.raw`HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\StartupFolder`;
// The user's Startup folder as Wine names it (FOLDERID_Startup).
const startupFile = path.join(wineRoot, 'prefix/drive_c/users', userInfo().username,
  'AppData/Roaming/Microsoft/Windows/Start Menu/Programs/StartUp/KlarixFolderTest.lnk');
const saved = path.join(wineRoot, 'prefix/drive_c/users', userInfo().username, 'AppData/Roaming/Klarix/Removed entries');

/** Runs the prefix's own reg.exe; the reply's text. */
function reg(...args) {
  const result = spawnSync(path.join(repo, 'scripts/wine-run'), ['reg', ...args], {
    cwd: '/', encoding: 'utf8', env: { ...process.env, KLARIX_WINE_ROOT: wineRoot },
  });
  return { status: result.status, out: result.stdout };
}

/** A value's data as reg.exe prints it, or null when it is absent. */
function query(key, name) {
  const { status, out } = reg('query', key, '/v', name);
  if (status !== 0) return null;
  const line = out.split(/\r?\n/).find((l) => l.trim().startsWith(name));
  return line ? line.trim().split(/\s{2,}|\t/).slice(2).join(' ') : null;
}

async function screenshot(name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

function removeFixture() {
  for (const [key, name] of [[run, switched.name], [run, broken.name], [approved, switched.name],
    [folderApproved, 'KlarixFolderTest.lnk']])
    reg('delete', key, '/v', name, '/f');
  rmSync(startupFile, { force: true });
  rmSync(saved, { recursive: true, force: true });
}

before(async () => {
  removeFixture();
  assert.equal(reg('add', run, '/v', switched.name, '/d', switched.command, '/f').status, 0);
  assert.equal(reg('add', run, '/v', broken.name, '/d', broken.command, '/f').status, 0);
  // Not a real shortcut: the list shows the Startup folder's files whatever they hold.
  mkdirSync(path.dirname(startupFile), { recursive: true });
  writeFileSync(startupFile, 'shortcut');
  host = await startHost();
  browser = await chromium.launch(chromiumOptions);
  page = await browser.newPage({ viewport: { width: 980, height: 680 } });
  page.on('dialog', (d) => d.accept());
  await page.goto(host.url);
  await page.waitForSelector(byId('tab-optimization'));
});

after(async () => {
  await browser?.close();
  await host?.close();
  removeFixture();
});

// A Run value is named by its value name, a Startup folder's file by its file name, each in the
// StartupApproved key of its kind.
const startupCases = [
  { name: switched.name, approvedKey: approved, approvedName: switched.name, command: switched.command },
  { name: 'KlarixFolderTest', approvedKey: folderApproved, approvedName: 'KlarixFolderTest.lnk',
    command: [String.raw`C:\users`, userInfo().username,
      String.raw`AppData\Roaming\Microsoft\Windows\Start Menu\Programs\StartUp\KlarixFolderTest.lnk`].join('\\') },
];

for (const entry of startupCases) {
  test(`a startup entry switched off gets the StartupApproved value 03…, switched on 02… (${entry.approvedName})`, async () => {
    await page.click(byId('tab-optimization'));
    await page.click(byId('subtab-memory'));
    const row = page.locator(byId('startup-row'), { hasText: entry.name });
    await row.waitFor({ timeout: 60_000 });
    const text = await row.textContent();
    assert.ok(text.includes(entry.command), text);
    const toggle = row.locator(byId('startup-switch'));
    assert.equal(await toggle.isChecked(), true);
    assert.equal(query(entry.approvedKey, entry.approvedName), null);
    const settled = (on) => page.waitForFunction(([name, on]) => {
      const r = [...document.querySelectorAll('[data-testid="startup-row"]')].find((e) => e.textContent.includes(name));
      const s = r?.querySelector('[data-testid="startup-switch"]');
      return s && s.checked === on && !s.disabled;
    }, [entry.name, on]);

    await toggle.click();
    await settled(false);
    const off = query(entry.approvedKey, entry.approvedName);
    // 12 bytes: 03, three zero bytes, then the time it was switched off (a FILETIME, not zero).
    assert.match(off ?? '', /^03000000[0-9A-F]{16}$/i);
    assert.notEqual(off.slice(8), '0'.repeat(16));
    assert.match(await row.getAttribute('class'), /startup-off/);
    await row.scrollIntoViewIfNeeded();
    await screenshot(`windows-startup-switched-off-${entry.name}`);

    await toggle.click();
    await settled(true);
    assert.equal(query(entry.approvedKey, entry.approvedName), `02${'0'.repeat(22)}`);
  });
}

test('the entries themselves are left as they were', () => {
  assert.equal(query(run, switched.name), switched.command);
  assert.ok(existsSync(startupFile));
});

test('"Clean Registry" saves the broken Run entry to a .reg file first, and Undo re-creates it', async () => {
  await page.click(byId('tab-optimization'));
  await page.click(byId('subtab-apps'));
  await page.click(byId('mode-registry'));
  const card = page.locator(`${byId('registry-issue')}[data-issue-key="Run\\\\${broken.name}"]`);
  await card.waitFor({ timeout: 120_000 });
  const full = `${String.raw`HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run`}\\${broken.name}`;
  assert.equal((await card.locator(byId('registry-issue-location')).textContent()).trim(), full);

  await card.locator(byId('clean-registry-button')).click();
  await page.waitForSelector(byId('registry-removed'));
  assert.equal(query(run, broken.name), null);
  const files = readdirSync(saved);
  assert.equal(files.length, 1, files.join(', '));
  assert.match(files[0], new RegExp(`^Run ${broken.name} \\d{8}-\\d{6}\\.reg$`));
  // What the Registry Editor writes: UTF-16LE with its byte order mark, the key by its full name.
  const bytes = readFileSync(path.join(saved, files[0]));
  assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xfe]);
  assert.equal(bytes.subarray(2).toString('utf16le'),
    'Windows Registry Editor Version 5.00\r\n\r\n' +
    '[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n' +
    `"${broken.name}"="\\"C:\\\\klarix nowhere\\\\gone.exe\\" /background"\r\n\r\n`);
  const notice = (await page.textContent(`${byId('registry-removed')} .removed-text`)).replace(/\s+/g, ' ').trim();
  assert.ok(notice.startsWith(`Removed: ${full} · a copy is saved in `), notice);
  assert.ok(notice.endsWith(files[0]), notice);
  assert.equal(await card.count(), 0);
  await screenshot('windows-registry-removed');

  await page.click(byId('registry-undo'));
  await card.waitFor();
  assert.equal(query(run, broken.name), broken.command);
  assert.equal(await page.$(byId('registry-removed')), null);
  // The copy stays where it was saved.
  assert.ok(existsSync(path.join(saved, files[0])));
  await screenshot('windows-registry-undone');
});
