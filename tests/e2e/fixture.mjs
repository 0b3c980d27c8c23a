// The fixture home of the screen suites: junk in the folders the cleaner's categories cover,
// desktop entries for the startup list and the broken-entry check, and folders with known
// duplicates. Everything lives under the scratch home, never on tmpfs (GLib refuses to trash
// there), and every junk file is dated well past its category's minimum age unless it is there
// to show the age rule.
import { mkdirSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { scratchHome } from './webdriver.mjs';

const DAY_MS = 24 * 3600 * 1000;

/** The page's own size format on Linux (SI units, 1 kB = 1000 B, one decimal below 100), so
 *  expectations read like the screen. */
export function formatBytes(value) {
  const units = ['B', 'kB', 'MB', 'GB', 'TB'];
  if (value <= 0) return '0 B';
  let k = 0;
  while (k < units.length - 1 && 1000 ** (k + 1) <= value) k++;
  const r = value / 1000 ** k;
  return `${r >= 100 || k === 0 ? r.toFixed(0) : r.toFixed(1)} ${units[k]}`;
}

/** Sets both access and modification time `days` days into the past. */
export function age(file, days) {
  const when = new Date(Date.now() - days * DAY_MS);
  utimesSync(file, when, when);
}

/**
 * Writes `size` bytes to `file` (creating its folders) and dates it `days` days back. The
 * content is derived from `seed`, so two files only match when the test wants them to.
 */
export function put(file, size, { days = 10, seed = file } = {}) {
  mkdirSync(path.dirname(file), { recursive: true });
  const unit = Buffer.from(`${seed}\n`);
  const data = Buffer.alloc(size);
  for (let at = 0; at < size; at += unit.length) unit.copy(data, at);
  writeFileSync(file, data);
  age(file, days);
  return file;
}

/** The space a file takes on its volume: its blocks, which a clean frees (not its length). */
export function blocksOf(file) {
  return statSync(file).blocks * 512;
}

export function desktopEntry(file, fields) {
  mkdirSync(path.dirname(file), { recursive: true });
  const lines = ['[Desktop Entry]', 'Type=Application', ...Object.entries(fields).map(([k, v]) => `${k}=${v}`)];
  writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

/**
 * Builds the fixture in a new scratch home. `junk` maps each category id to its files
 * ({path, size}, largest first), `young` lists the files that the age rule must keep,
 * and `bytes(id)` / `count(id)` sum a category; `onDisk(id)` sums the blocks its files take, the
 * space a clean of them frees.
 */
export function fixtureHome(name) {
  const scratch = scratchHome(name);
  const { home, env } = scratch;
  const cache = env.XDG_CACHE_HOME;
  const config = env.XDG_CONFIG_HOME;
  const tmp = env.TMPDIR;
  const downloads = path.join(home, 'Downloads');

  // Sizes differ from category to category, so that each card is known by its size too.
  const plan = {
    temp: [
      [path.join(tmp, 'old-report.log'), 300 * 1024],
      [path.join(tmp, 'build-1234', 'objects.o'), 180 * 1024],
    ],
    shader_cache: [
      // Not Mesa's own cache folder: the window's renderer writes there while it runs.
      [path.join(home, '.nv', 'GLCache', 'a1', 'blob-0001'), 96 * 1024],
      [path.join(home, '.nv', 'GLCache', 'cache-index'), 20 * 1024],
    ],
    chrome: [
      [path.join(cache, 'google-chrome', 'Default', 'Cache', 'Cache_Data', 'f_000001'), 1536 * 1024],
      [path.join(cache, 'google-chrome', 'Profile 1', 'Code Cache', 'js', 'index-dir'), 412 * 1024],
      [path.join(cache, 'google-chrome', 'Default', 'Cache', 'Cache_Data', 'data_1'), 64 * 1024],
    ],
    firefox: [
      [path.join(cache, 'mozilla', 'firefox', 'x1y2z3.default-release', 'cache2', 'entries', 'E1A2'), 700 * 1024],
      [path.join(cache, 'mozilla', 'firefox', 'x1y2z3.default-release', 'cache2', 'index'), 12 * 1024],
    ],
    app_caches: [
      [path.join(config, 'discord', 'Cache', 'data_0'), 120 * 1024],
      [path.join(config, 'Code', 'CachedData', 'a9f', 'chrome.cache'), 84 * 1024],
    ],
    spotify: [[path.join(cache, 'spotify', 'Data', '5c', '5c41aa.file'), 2200 * 1024]],
    downloads: [[path.join(downloads, 'old-installer.deb'), 900 * 1024, 45]],
    dev_caches: [
      [path.join(home, '.npm', '_cacache', 'content-v2', 'sha512', 'ab', 'cd01'), 350 * 1024],
      [path.join(cache, 'pip', 'http', 'v2', 'e', 'f', 'wheel'), 150 * 1024],
    ],
  };
  const junk = {};
  for (const [id, files] of Object.entries(plan)) {
    junk[id] = files.map(([file, size, days]) => {
      put(file, size, { days: days ?? 10 });
      return { path: file, size, blocks: blocksOf(file) };
    });
  }

  // Too young for their category: a fresh temp file (24 hours) and a ten-day-old download
  // (30 days).
  const young = [
    put(path.join(tmp, 'fresh-session.tmp'), 40 * 1024, { days: 0 }),
    put(path.join(downloads, 'recent-invoice.pdf'), 30 * 1024, { days: 10 }),
  ];

  // Startup entries: one of the user's own and one for all users.
  const startup = [
    {
      file: desktopEntry(path.join(config, 'autostart', 'fixture-syncer.desktop'), {
        Name: 'Fixture Syncer',
        Exec: '/bin/true --sync-at-login',
      }),
      name: 'Fixture Syncer',
      scope: 'Current user',
      command: '/bin/true --sync-at-login',
    },
    {
      file: desktopEntry(path.join(env.XDG_CONFIG_DIRS, 'autostart', 'fixture-panel.desktop'), {
        Name: 'Fixture Panel',
        Exec: '/bin/sh -c true',
      }),
      name: 'Fixture Panel',
      scope: 'All users',
      command: '/bin/sh -c true',
    },
  ];

  // A launcher whose program is not installed: a broken entry for the registry check.
  const broken = desktopEntry(path.join(env.XDG_DATA_HOME, 'applications', 'x.desktop'), {
    Name: 'Vanished Editor',
    Exec: 'klarix-e2e-no-such-program --new-window %U',
  });

  // Duplicates: three groups of different sizes among unique files.
  const dupes = path.join(home, 'Pictures', 'dupes');
  const groups = [
    { size: 1024 * 1024, files: ['holiday.jpg', 'copies/holiday (1).jpg'] },
    { size: 300 * 1024, files: ['scan.pdf', 'old/scan.pdf', 'old/deeper/scan-copy.pdf'] },
    { size: 8 * 1024, files: ['notes.txt', 'notes-backup.txt'] },
  ].map((g, i) => ({
    size: g.size,
    files: g.files.map((f) => put(path.join(dupes, f), g.size, { seed: `group-${i}` })),
  }));
  for (const [f, size] of [['unique-a.bin', 1024 * 1024], ['unique-b.bin', 300 * 1024], ['old/unique-c.txt', 8 * 1024]])
    put(path.join(dupes, f), size, { seed: f });

  const bytes = (id) => junk[id].reduce((n, f) => n + f.size, 0);
  const count = (id) => junk[id].length;
  const onDisk = (id) => junk[id].reduce((n, f) => n + f.blocks, 0);
  return { ...scratch, junk, young, startup, broken, dupes, groups, bytes, count, onDisk, trash: path.join(env.XDG_DATA_HOME, 'Trash') };
}
