// Every screen at the three window sizes people use (the minimum, the first size and a large
// one): a painted screenshot of each, and what a person would see as broken asserted: a top bar
// item cut or pushed out, the page scrolling sideways, text in the dashboard's rows running into
// other text, a button or badge spilling out of its card.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fixtureHome } from './fixture.mjs';
import { startKlarix, stopKlarix } from './webdriver.mjs';

const tid = (id) => `[data-testid="${id}"]`;
const SIZES = [[820, 560], [980, 680], [1400, 900]];

let fx;
let app;
let firstRect;

before(async () => {
  fx = fixtureHome('screens-sizes');
  app = await startKlarix(fx.env);
  firstRect = await app.cmd('GET', '/window/rect');
});

after(async () => {
  await stopKlarix(app);
  fx?.remove();
});

// What is wrong with the page as laid out now, in words; empty when nothing is.
const FAULTS = `const out = [];
  const name = (e) => e.dataset.testid || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 40);
  const se = document.scrollingElement;
  if (se.scrollWidth > innerWidth) out.push('the page scrolls sideways: ' + se.scrollWidth + ' > ' + innerWidth);
  const main = document.querySelector('main');
  if (main.scrollWidth > main.clientWidth + 1) out.push('the screen scrolls sideways: ' + main.scrollWidth + ' > ' + main.clientWidth);
  const bar = document.querySelector('.topbar').getBoundingClientRect();
  const tabs = document.querySelector('.topbar .tabs').getBoundingClientRect();
  for (const e of document.querySelectorAll('.topbar .brand, .topbar .tab, .topbar .status-pill, .topbar .gear-btn')) {
    const r = e.getBoundingClientRect();
    if (e.scrollWidth > e.clientWidth + 1) out.push(name(e) + ' is cut: ' + e.scrollWidth + ' > ' + e.clientWidth);
    if (r.left < bar.left - 1 || r.right > bar.right + 1 || r.right > innerWidth + 1) out.push(name(e) + ' is outside the top bar');
    if (e.classList.contains('tab') && (r.left < tabs.left - 1 || r.right > tabs.right + 1)) out.push(name(e) + ' is outside the row of tabs');
  }
  // Each row's parts, pairwise: none may cover another.
  for (const row of document.querySelectorAll('.rec-row')) {
    const parts = [...row.querySelectorAll('.icon-square, .rec-name, .badge, .rec-desc, .rec-size')]
      .map((e) => [e, e.getBoundingClientRect()]).filter(([, r]) => r.width > 0 && r.height > 0);
    for (let i = 0; i < parts.length; i++)
      for (let j = i + 1; j < parts.length; j++) {
        const [a, ra] = parts[i];
        const [b, rb] = parts[j];
        const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
        const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
        if (w > 1 && h > 1) out.push(row.dataset.testid + ': "' + name(a) + '" overlaps "' + name(b) + '"');
      }
  }
  // A name cut short though a line of its own in the card would hold it.
  for (const e of document.querySelectorAll('.issue-name')) {
    if (e.scrollWidth > e.clientWidth + 1 && e.scrollWidth <= e.parentElement.clientWidth) out.push(name(e) + ' is cut though its card has room');
  }
  for (const card of document.querySelectorAll('.card')) {
    const c = card.getBoundingClientRect();
    if (c.width === 0) continue;
    for (const e of card.querySelectorAll('.btn, .badge, .tile-value, .perf-value, .rec-name')) {
      const r = e.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.left < c.left - 1 || r.right > c.right + 1) out.push(name(e) + ' spills out of its card');
    }
  }
  return out;`;

/**
 * Shoots the screen now shown at each size and asserts nothing a person sees is broken; with
 * `scrollTo`, the part of the screen that element starts is scrolled into view first.
 */
async function atEverySize(screen, scrollTo = null) {
  for (const [width, height] of SIZES) {
    await app.resize(width, height);
    const rect = await app.cmd('GET', '/window/rect');
    // A screen smaller than the size asked keeps the window at what fits; the page is then
    // checked at that size, and the screenshot says which it was.
    const shot = rect.width === width && rect.height === height ? `${width}x${height}` : `${width}x${height}-as-${rect.width}x${rect.height}`;
    await app.until(`return Math.abs(innerWidth - arguments[0]) <= 40`, 5000, rect.width);
    await app.run(`document.activeElement?.blur(); document.querySelector('main').scrollTo(0, 0);
      if (arguments[0]) document.querySelector(arguments[0]).scrollIntoView()`, scrollTo && tid(scrollTo));
    await app.paintedScreenshot(`sizes-${screen}-${shot}`);
    assert.deepEqual(await app.run(FAULTS), [], `${screen} at ${shot}`);
  }
  await app.resize(firstRect.width, firstRect.height);
}

const shown = (id) => app.run(`return !!document.querySelector(arguments[0])`, tid(id));

test('the Dashboard tab: dashboard, scan results, review, done and undone', async () => {
  await app.waitFor(tid('dashboard'));
  await app.until(`return document.querySelector('[data-testid="cpu-percent"]').innerText.trim() !== '—'`);
  await atEverySize('dashboard-unscanned');

  await app.click(tid('quick-scan'));
  await app.waitFor(tid('results-view'), 30000);
  await atEverySize('cleaner-results');

  await app.clickCentered(tid('category-chrome-review'));
  await app.waitFor(tid('review-row'));
  await atEverySize('cleaner-review');
  await app.click(tid('review-close'));

  await app.click(tid('clean-button'));
  await app.waitFor(tid('done-view'), 30000);
  await atEverySize('cleaner-done');
  await app.click(tid('undo-button'));
  await app.waitFor(`${tid('undo-result')}, ${tid('undo-failed')}`, 30000);
  assert.equal(await shown('undo-failed'), false);
  await app.until(`return !document.querySelector('[data-testid="undo-measuring"]')`, 30000);
  await atEverySize('cleaner-undone');

  await app.click(tid('back-to-dashboard'));
  await app.waitFor(tid('dashboard'));
  await app.until(`return !document.querySelector('[data-testid="recommendations-card"]').textContent.includes('Measuring again')`, 30000);
  await atEverySize('dashboard-scanned');
});

test('Account, its history and About Klarix', async () => {
  await app.click(tid('tab-account'));
  await app.waitFor(tid('account-screen'));
  await app.until(`return document.querySelector('[data-testid="lifetime-bytes"]').innerText.trim() !== '—'`);
  await atEverySize('account');
  await app.click(tid('open-history'));
  await app.waitFor(tid('history-list'));
  await atEverySize('account-history');
  await app.click(tid('history-back'));
  await app.click(tid('open-about'));
  await app.waitFor(tid('about-klarix'));
  await app.until(`return document.querySelector('[data-testid="about-location"]').textContent !== '…'`);
  await atEverySize('account-about');
  await app.click(tid('about-close'));
  await app.until(`return !document.querySelector('[data-testid="about-overlay"]')`);
});

test('Optimization: software, broken entries, memory and startup', async () => {
  await app.click(tid('tab-optimization'));
  await app.click(tid('subtab-apps'));
  await app.waitFor(tid('app-card'), 30000);
  await atEverySize('optimization-software');
  await app.click(tid('mode-registry'));
  await app.waitFor(`${tid('registry-issue')}, ${tid('registry-clean')}`, 30000);
  await atEverySize('optimization-registry');
  await app.click(tid('subtab-memory'));
  await app.waitFor(tid('memory-in-use'));
  await app.waitFor(tid('startup-row'));
  await atEverySize('optimization-memory');
  await atEverySize('optimization-startup', 'startup-text');
});

test('Utilities: disk usage, duplicates, shredder and privacy', async () => {
  await app.click(tid('tab-utilities'));
  await app.click(tid('subtab-space'));
  await app.waitFor(tid('space-view'));
  await app.click(tid('space-measure'));
  await app.until(`return !document.querySelector('[data-testid="space-progress"]') && document.querySelectorAll('[data-testid="space-row"]').length > 0`, 30000);
  await atEverySize('utilities-space');

  await app.click(tid('subtab-duplicates'));
  await app.type(tid('duplicates-input'), fx.dupes);
  await app.click(tid('find-duplicates'));
  await app.waitFor(tid('duplicate-group'), 30000);
  await atEverySize('utilities-duplicates');

  await app.click(tid('subtab-shredder'));
  await app.waitFor(tid('shredder-view'));
  await app.type(tid('shredder-input'), path.join(fx.home, 'Documents', 'not-there.pdf'));
  await atEverySize('utilities-shredder');

  await app.click(tid('subtab-privacy'));
  await app.waitFor(tid('privacy-view'));
  await atEverySize('utilities-privacy');
});

test('Settings, with automatic cleaning on', async () => {
  await app.click(tid('settings-button'));
  await app.waitFor(tid('settings-screen'));
  await atEverySize('settings');
  // Ticked but not saved: the fields open, and nothing is scheduled.
  await app.run(`document.querySelector('[data-testid="automatic-enabled"]').scrollIntoView({ block: 'center' })`);
  await app.clickCentered(tid('automatic-enabled'));
  await app.until(`return !document.querySelector('[data-testid="automatic-schedule"]').matches(':disabled')`);
  await atEverySize('settings-automatic', 'settings-automatic');
});
