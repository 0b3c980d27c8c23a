// Outcomes survive leaving a screen, nothing untrue is shown, and every screen works by
// keyboard: the application store, the uninstall watch, the pill, axe-core's checks, focus that
// stays in sight, and every screen at the default and the minimum window size.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, realpathSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fixtureHome } from './fixture.mjs';
import { buildDir, startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;

let fx;
let app;

before(async () => {
  fx = fixtureHome('screens-steady');
  // An uninstaller that fails at once, as one without the rights to remove anything does. It
  // stands first on the search path for the Debian packages' "pkexec apt-get remove …", so no
  // package is ever touched.
  const bin = path.join(fx.home, 'fake-bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, 'pkexec'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${path.join(bin, 'pkexec-calls')}'\necho "pkexec: not authorized" >&2\nexit 126\n`);
  chmodSync(path.join(bin, 'pkexec'), 0o755);
  // apt's simulation as it reads for a package another one depends on: that one goes too.
  writeFileSync(path.join(bin, 'apt-get'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${path.join(bin, 'apt-calls')}'\n[ "$1" = -s ] || exit 1\nprintf 'Remv %s-driver [1.0]\\nRemv %s [1.0]\\n' "$3" "$3"\n`);
  chmodSync(path.join(bin, 'apt-get'), 0o755);
  app = await startKlarix({ ...fx.env, PATH: `${bin}:${process.env.PATH}` });
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

const shown = (id) => app.run(`return !!document.querySelector('[data-testid="${id}"]')`);

test('the dashboard: axe-core, Tab in sight, both window sizes', async () => {
  await app.waitFor(tid('dashboard'));
  await app.until(`return document.querySelector('[data-testid="cpu-percent"]').innerText.trim() !== '—'`);
  await checkScreen('dashboard');
});

test('the top bar says when the last scan ran, never "Protected"', async () => {
  await app.waitFor(tid('dashboard'));
  assert.equal((await app.text(tid('status-pill'))).trim(), 'Not scanned yet');
  await app.click(tid('quick-scan'));
  await app.waitFor(tid('results-view'), 30000);
  assert.equal((await app.text(tid('status-pill'))).trim(), 'Scanned just now');
});

test('an open review outlives a visit to another tab; the Dashboard tab pressed again leads to the dashboard', async () => {
  await app.clickCentered(tid('category-chrome-review'));
  await app.waitFor(tid('review-panel'));
  // Leaving and coming back shows the review again, from the store.
  await app.click(tid('tab-account'));
  await app.click(tid('tab-cleaner'));
  await app.waitFor(tid('review-panel'));
  // Pressed while the results are shown, the tab leads back to the dashboard.
  await app.click(tid('tab-cleaner'));
  await app.waitFor(tid('dashboard'));
  assert.equal(await shown('review-panel'), false);
});

test('a duplicate search goes on while the user is away and its outcome is there on return', async () => {
  // Three large sparse files of one size: identical, and slow enough to hash to leave half-way.
  const folder = path.join(fx.home, 'Videos', 'copies');
  mkdirSync(folder, { recursive: true });
  for (const name of ['a.img', 'b.img', 'c.img']) {
    writeFileSync(path.join(folder, name), '');
    truncateSync(path.join(folder, name), 400 * 1024 * 1024);
  }
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-duplicates'));
  await app.type(tid('duplicates-input'), folder);
  await app.click(tid('find-duplicates'));
  await app.click(tid('tab-account'));
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-duplicates'));
  // Either still searching, or done: never the empty view of a new search.
  assert.ok(await app.run(`return !!document.querySelector('[data-testid="duplicates-searching"], [data-testid="duplicate-group"]')`));
  assert.equal(await app.run(`return document.querySelector('[data-testid="duplicates-input"]').value`), folder);
  await app.waitFor(tid('duplicate-group'), 60000);
  assert.match(await app.text(tid('duplicate-group')), /3 copies[\s\S]*419 MB/i);
});

test('a shred goes on while the user is away and its outcome is there on return', async () => {
  const big = path.join(fx.home, 'Videos', 'old-backup.img');
  writeFileSync(big, '');
  truncateSync(big, 500 * 1024 * 1024);
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-shredder'));
  await app.type(tid('shredder-input'), big);
  await app.click(tid('shred-button'));
  await app.answerDialog(true);
  await app.until(`return document.querySelector('[data-testid="shred-button"]').disabled`);
  await app.click(tid('tab-optimization'));
  await app.waitFor(tid('memory-view'));
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-shredder'));
  const status = await app.text(tid('shredder-status'));
  assert.match(status, /^(Overwriting file sectors|Successfully shredded 524 MB)/);
  await app.until(`return document.querySelector('[data-testid="shredder-status"]').innerText.startsWith('Successfully')`, 90000);
  assert.match(await app.text(tid('shredder-status')), /^Successfully shredded 524 MB!/);
  assert.ok(!existsSync(big));
});

test('a clean goes on while the user is away and its outcome is there on return', async () => {
  // Many small files make the clean last a while.
  const many = path.join(fx.env.XDG_CACHE_HOME, 'yarn', 'v6');
  mkdirSync(many, { recursive: true });
  execFileSync('sh', ['-c', 'mkdir $(seq -f "pkg-%g" 0 39) && for d in pkg-*; do seq -f "$d/f%g" 0 499; done | xargs touch'], { cwd: many });
  await app.click(tid('tab-cleaner'));
  await app.click(`${tid('quick-scan')}, ${tid('rescan-button')}`);
  await app.waitFor(tid('category-dev_caches'), 30000);
  await app.click(tid('use-trash-checkbox'));
  await app.click(tid('clean-button'));
  await app.answerDialog(true);
  await app.click(tid('tab-account'));
  await app.waitFor(tid('account-screen'));
  await app.click(tid('tab-cleaner'));
  assert.ok(await app.run(`return !!document.querySelector('[data-testid="cleaning-view"], [data-testid="done-view"]')`));
  await app.waitFor(tid('done-view'), 90000);
  assert.match(await app.text(tid('done-deleted-line')), /^[\d,]+ files deleted permanently\.$/);
  assert.doesNotMatch(await app.text(tid('done-view')), /optimized/i);
  assert.ok(!existsSync(path.join(many, 'pkg-0', 'f0')));
});

test('an uninstaller that fails keeps its card and says the application is still installed', async () => {
  await app.click(tid('tab-optimization'));
  await app.click(tid('subtab-apps'));
  await app.waitFor(tid('app-card'), 30000);
  const [id, name] = await app.run(`const c = document.querySelector('[data-testid="app-card"]');
    return [c.dataset.appId, c.querySelector('.app-name').textContent]`);
  const card = `[data-testid="app-card"][data-app-id="${id}"]`;
  await app.run(`document.querySelector(arguments[0]).querySelector('[data-testid="uninstall-button"]').click()`, card);
  const bin = path.join(fx.home, 'fake-bin');
  // A Debian package is asked about with every package apt would take along; a Flatpak
  // application has no such list.
  const flatpak = id.includes('.');
  const question = (await app.dialog()).text;
  assert.equal(question, flatpak ? `Are you sure you want to uninstall ${name}?` : `Are you sure you want to uninstall ${name}? This also removes: ${id}-driver.`);
  if (!flatpak) await app.paintedScreenshot('optimization-uninstall-question');
  await app.answerDialog(true);
  await app.until(`const c = document.querySelector(arguments[0]);
    return c && c.querySelector('[data-testid="uninstall-note"]')`, 30000, card);
  assert.equal((await app.text(`${card} [data-testid="uninstall-note"]`)).trim(), `The uninstaller closed; ${name} is still installed.`);
  if (!flatpak) {
    // Simulated before asking and again right before the removal, which ran for the set shown.
    assert.equal(readFileSync(path.join(bin, 'apt-calls'), 'utf8'), `-s remove ${id}\n-s remove ${id}\n`);
    assert.equal(readFileSync(path.join(bin, 'pkexec-calls'), 'utf8'), `apt-get remove -y ${id}\n`);
  }
  await app.paintedScreenshot('optimization-uninstall-failed');
});

// One screen as it stands: axe-core finds nothing serious or critical, every Tab stop is in
// sight, and at the default and the minimum window size nothing spills out of its card and
// nothing is cut without hover text. Screenshots of both sizes are kept to be looked at.
async function checkScreen(name) {
  await app.resize(980, 680);
  const violations = await app.seriousViolations();
  assert.deepEqual(violations, [], `${name}: ${JSON.stringify(violations, null, 1)}`);
  const { hidden, stops } = await app.hiddenFocusStops();
  assert.ok(stops > 3, `${name}: only ${stops} focus stops`);
  assert.deepEqual(hidden, [], `${name}: focus stops out of sight`);
  for (const [width, height] of [[980, 680], [820, 560]]) {
    await app.resize(width, height);
    await app.run(`document.activeElement?.blur(); document.querySelector('main').scrollTo(0, 0)`);
    const spills = await app.run(`const out = [];
      for (const card of document.querySelectorAll('.card')) {
        const c = card.getBoundingClientRect();
        for (const e of card.querySelectorAll('.btn, .badge, .tile-value, .perf-value, .rec-name')) {
          const r = e.getBoundingClientRect();
          if (r.width === 0) continue;
          if (r.left < c.left - 1 || r.right > c.right + 1) out.push((e.dataset.testid || e.textContent.trim()) + ' spills');
        }
      }
      for (const e of document.querySelectorAll('.ellipsis, .rec-name, .cell-name')) {
        if (e.scrollWidth > e.clientWidth + 1 && !e.title && !e.closest('[title]')) out.push(e.textContent.trim() + ' cut without hover text');
      }
      return out;`);
    assert.deepEqual(spills, [], `${name} at ${width}×${height}`);
    await app.paintedScreenshot(`steady-${width}x${height}-${name}`);
  }
  await app.resize(980, 680);
  await app.run(`document.activeElement?.blur(); document.querySelector('.tabs').scrollLeft = 0; document.querySelector('main').scrollTo(0, 0)`);
}

// Every further screen and state, as the user reaches it.
const SCREENS = [
  ['results', async () => {
    await app.click(tid('tab-cleaner'));
    if (await shown('done-view')) await app.click(tid('rescan-after-clean'));
    await app.waitFor(tid('results-view'), 30000);
  }],
  ['memory', async () => { await app.click(tid('tab-optimization')); await app.click(tid('subtab-memory')); await app.waitFor(tid('memory-in-use')); }],
  ['apps', async () => { await app.click(tid('tab-optimization')); await app.click(tid('subtab-apps')); await app.waitFor(tid('app-card'), 30000); }],
  ['registry', async () => { await app.click(tid('tab-optimization')); await app.click(tid('subtab-apps')); await app.click(tid('mode-registry')); await app.waitFor(`${tid('registry-issue')}, ${tid('registry-clean')}`, 30000); }],
  ['duplicates', async () => { await app.click(tid('tab-utilities')); await app.click(tid('subtab-duplicates')); await app.waitFor(tid('duplicate-group')); }],
  ['shredder', async () => { await app.click(tid('tab-utilities')); await app.click(tid('subtab-shredder')); await app.waitFor(tid('shredder-view')); }],
  ['privacy', async () => { await app.click(tid('tab-utilities')); await app.click(tid('subtab-privacy')); await app.waitFor(tid('privacy-view')); }],
  ['account', async () => { await app.click(tid('tab-account')); await app.waitFor(tid('account-screen')); }],
];

for (const [name, open] of SCREENS) {
  test(`the ${name} screen: axe-core, Tab in sight, both window sizes`, async () => {
    await open();
    await checkScreen(name);
  });
}

test('a dialog and the About panel hold the focus inside and pass axe-core', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-duplicates'));
  // Emptied as typing would: the field's input event is what the page listens to.
  await app.run(`const f = document.querySelector('[data-testid="duplicates-input"]');
    f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`);
  await app.click(tid('find-duplicates'));
  await app.dialog();
  assert.deepEqual(await app.seriousViolations(), []);
  await app.keys('\uE004', '\uE004', '\uE004');
  assert.ok(await app.run(`return document.querySelector('[data-testid="dialog"]').contains(document.activeElement)`));
  await app.paintedScreenshot('steady-dialog');
  await app.answerDialog(false);

  await app.click(tid('tab-account'));
  await app.click(tid('open-about'));
  await app.waitFor(tid('about-klarix'));
  await app.until(`return document.querySelector('[data-testid="about-location"]').textContent !== '…'`);
  assert.deepEqual(await app.seriousViolations(), []);
  for (let i = 0; i < 8; i++) {
    await app.keys('\uE004');
    assert.ok(await app.run(`return document.querySelector('[data-testid="about-klarix"]').contains(document.activeElement)`), `Tab ${i + 1} left the About panel`);
  }
  // The facts are real: this build's version, the folder its program runs from, and how a copy
  // that no package installed is removed.
  const info = await app.exec(`return await window.__KLARIX_BRIDGE__.invoke('app_info', {})`);
  assert.equal((await app.text(tid('about-version'))).trim(), info.version);
  assert.equal((await app.text(tid('about-location'))).trim(), path.dirname(realpathSync(path.join(buildDir, 'klarix'))));
  assert.match(await app.text(tid('about-uninstall')), /not installed from the Klarix package: close it and delete its folder/);
  // Every shipped library's licence is there in full when opened.
  const libraries = await app.run(`return [...document.querySelectorAll('[data-testid="about-library"]')].map((d) => d.querySelector('summary').textContent)`);
  assert.ok(libraries.some((l) => l.startsWith('Preact')) && libraries.some((l) => l.startsWith('JSON for Modern C++')), libraries.join('; '));
  await app.run(`document.querySelector('[data-testid="about-library"]').open = true`);
  assert.match(await app.text(tid('about-libraries')), /Permission is hereby granted, free of charge/);
  assert.doesNotMatch(await app.text(tid('about-klarix')), /Installation complete|Terms of Service|End User License/);
  await app.paintedScreenshot('steady-about');
  await app.keys('\uE00C');
  await app.until(`return !document.querySelector('[data-testid="about-overlay"]')`);
});
