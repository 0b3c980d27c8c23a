// The Debian package, installed into this machine's system (as root, which the test machine
// allows): its metadata and lint, apt-get install with its dependencies, the programs from the
// PATH, the desktop entry and icons, the installed window under Xvfb, Klarix's own fetch_apps,
// and apt-get remove taking every installed file away again.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, lstatSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { gunzipSync } from 'node:zlib';

import { scratchHome, startKlarix, stopKlarix } from '../e2e/webdriver.mjs';
import { projectVersion, reply, repo, run } from './support.mjs';

const buildDir = process.env.KLARIX_BUILD_DIR ?? path.join(repo, 'build/linux');
const version = projectVersion(buildDir);
const deb = path.join(buildDir, 'packages', `klarix_${version}_amd64.deb`);
const systemPath = '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin';
const iconSizes = [16, 24, 32, 48, 64, 256];

// Exactly what the package installs; anything more or less is a packaging fault.
const expectedFiles = [
  '/usr/bin/klarix',
  '/usr/bin/klarix-cli',
  '/usr/libexec/klarix/klarix-system',
  '/usr/share/polkit-1/actions/com.klarix.klarix.system.policy',
  '/usr/share/applications/com.klarix.app.desktop',
  ...iconSizes.map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/com.klarix.app.png`),
  '/usr/share/icons/hicolor/scalable/apps/com.klarix.app.svg',
  '/usr/share/metainfo/com.klarix.app.metainfo.xml',
  '/usr/share/man/man1/klarix.1.gz',
  '/usr/share/man/man1/klarix-cli.1.gz',
  '/usr/share/doc/klarix/copyright',
  '/usr/share/doc/klarix/changelog.gz',
  '/usr/share/bash-completion/completions/klarix-cli',
  '/usr/share/zsh/vendor-completions/_klarix-cli',
].sort();

const apt = (args) => run('apt-get', args, {
  env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
});

function packageStatus() {
  const query = run('dpkg-query', ['-W', '-f=${Status}', 'klarix'], { check: false });
  return query.status === 0 ? query.stdout.trim() : 'not-installed';
}

/** Removes an install left by an earlier run (or by hand), so that every run starts clean. */
function purgeIfPresent() {
  if (packageStatus() !== 'not-installed' && !packageStatus().endsWith('not-installed')) {
    apt(['purge', '-y', 'klarix']);
  }
}

/** A home of its own for the installed programs (never the real one). */
function cliEnv(home) {
  return { ...home.env, PATH: systemPath, LANG: 'C.UTF-8' };
}

let unpacked;
let home;
let installedFiles = [];

before(() => {
  assert.ok(existsSync(deb), `${deb} is missing: build it with scripts/package linux`);
  purgeIfPresent();
  unpacked = mkdtempSync(path.join(tmpdir(), 'klarix-deb-'));
  run('dpkg-deb', ['-x', deb, unpacked]);
  home = scratchHome('deb');
});

after(() => {
  purgeIfPresent();
  if (unpacked) rmSync(unpacked, { recursive: true, force: true });
  home?.remove();
});

test('the package file: fields, computed dependencies and exactly the expected files', () => {
  const field = (name) => run('dpkg-deb', ['-f', deb, name]).stdout.trim();
  assert.equal(field('Package'), 'klarix');
  assert.equal(field('Version'), version);
  assert.equal(field('Architecture'), 'amd64');
  assert.equal(field('Section'), 'utils');
  assert.match(field('Description'), /^safe, honest disk cleaner\n .+/);
  // dpkg-shlibdeps read these from the binaries: with versions, not hand-written names.
  const depends = field('Depends').split(/,\s*/);
  for (const library of ['libc6', 'libstdc++6', 'libglib2.0-0', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libssl3']) {
    assert.ok(depends.some((d) => d.startsWith(`${library} (>= `)), `Depends lacks ${library}: ${depends}`);
  }
  const listing = run('dpkg-deb', ['-c', deb]).stdout.split('\n').filter(Boolean);
  const files = listing.filter((l) => !l.startsWith('d')).map((l) => l.split(/\s+/).pop().replace(/^\./, ''));
  assert.deepEqual(files.sort(), expectedFiles);
  // Installed as root-owned, with the permissions Debian expects.
  for (const line of listing) {
    assert.match(line, /^[d-]rw[x-]r-[x-]r-[x-] root\/root /, line);
    if (/\/usr\/(bin|libexec\/klarix)\/./.test(line)) assert.match(line, /^-rwxr-xr-x/, line);
  }
});

test('the desktop entry, the AppStream data and the changelog are valid and agree', () => {
  const entry = path.join(unpacked, 'usr/share/applications/com.klarix.app.desktop');
  const validated = run('desktop-file-validate', [entry]);
  assert.equal(validated.stdout + validated.stderr, '');
  const metainfo = path.join(unpacked, 'usr/share/metainfo/com.klarix.app.metainfo.xml');
  run('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo]);
  const text = readFileSync(metainfo, 'utf8');
  assert.match(text, /<launchable type="desktop-id">com\.klarix\.app\.desktop<\/launchable>/);
  // The newest release is this version, in the metadata and in the changelog alike.
  assert.equal(/<release version="([^"]+)"/.exec(text)[1], version);
  const changelog = gunzipSync(readFileSync(path.join(unpacked, 'usr/share/doc/klarix/changelog.gz'))).toString();
  assert.match(changelog, new RegExp(`^klarix \\(${version.replaceAll('.', '\\.')}\\) `));
  assert.match(readFileSync(path.join(unpacked, 'usr/share/doc/klarix/copyright'), 'utf8'),
    /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\//);
});

test('lintian finds no errors', (t) => {
  // Lintian fails (exit 1) on errors only; the warnings it lists are shown with the test.
  const lint = run('lintian', ['--tag-display-limit', '0', deb], { check: false });
  const tags = lint.stdout.split('\n').filter(Boolean);
  for (const tag of tags) t.diagnostic(tag);
  assert.deepEqual(tags.filter((tag) => tag.startsWith('E:')), []);
  assert.equal(lint.status, 0, lint.stderr);
});

test('apt-get installs the package with its dependencies', () => {
  apt(['install', '-y', '--no-install-recommends', deb]);
  assert.equal(packageStatus(), 'install ok installed');
  installedFiles = run('dpkg-query', ['-L', 'klarix']).stdout.split('\n')
    .filter((p) => p && !lstatSync(p).isDirectory()).sort();
  assert.deepEqual(installedFiles, expectedFiles);
});

test('klarix-cli from the PATH answers app_info with the package version', () => {
  const found = run('sh', ['-c', 'command -v klarix-cli'], { env: cliEnv(home) }).stdout.trim();
  assert.equal(found, '/usr/bin/klarix-cli');
  assert.deepEqual(reply(run('klarix-cli', ['app_info'], { env: cliEnv(home) })), { version, platform: 'linux' });
});

test('the desktop entry and the icons are in place', () => {
  const entry = '/usr/share/applications/com.klarix.app.desktop';
  assert.equal(run('desktop-file-validate', [entry]).stdout, '');
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^Name=Klarix$/m);
  assert.match(text, /^Icon=com\.klarix\.app$/m);
  // The menu runs this program: it must be the installed one.
  const program = /^Exec=(\S+)/m.exec(text)[1];
  assert.equal(run('sh', ['-c', `command -v ${program}`], { env: cliEnv(home) }).stdout.trim(), '/usr/bin/klarix');
  for (const size of iconSizes) {
    const icon = `/usr/share/icons/hicolor/${size}x${size}/apps/com.klarix.app.png`;
    assert.equal(run('identify', ['-format', '%m %wx%h', icon]).stdout, `PNG ${size}x${size}`);
  }
  assert.match(readFileSync('/usr/share/icons/hicolor/scalable/apps/com.klarix.app.svg', 'utf8'), /<svg[\s>]/);
});

test('the installed window starts from the PATH and shows the dashboard', async () => {
  let app;
  try {
    app = await startKlarix({ ...home.env, PATH: systemPath }, { binary: '/usr/bin/klarix' });
    assert.equal(await app.cmd('GET', '/title'), 'Klarix');
    await app.waitFor('[data-testid="dashboard"]');
    // A first start: no verdict before a scan, and the installed back end has measured the disk.
    await app.until(`return /Not scanned yet/.test(document.querySelector('[data-testid="pc-status"]').innerText)`);
    await app.until(`return /^\\d+%$/.test(document.querySelector('[data-testid="disk-percent"]').innerText.trim())`);
    const info = await app.exec(`return await window.__KLARIX_BRIDGE__.invoke('app_info', {})`);
    assert.deepEqual(info, { version, platform: 'linux' });
    // For the record (the figures above are what is checked).
    await app.screenshot('deb-installed-dashboard');
  } finally {
    await stopKlarix(app);
  }
});

test('the program the desktop entry names opens the Klarix window', async () => {
  // As the menu starts it: the Exec program with no arguments, no test driver attached. (The
  // page itself is looked at through the driver above: under Xvfb, WebKit's composited output
  // does not show in a capture of the X screen.)
  const child = spawn('klarix', [], {
    env: { ...process.env, ...home.env, PATH: systemPath, NO_AT_BRIDGE: '1' },
    stdio: 'ignore',
  });
  try {
    let window = '';
    for (let i = 0; i < 600 && !window; i++) {
      const tree = run('xwininfo', ['-root', '-tree'], { check: false }).stdout;
      window = /^\s+(0x[0-9a-f]+) "Klarix": \("klarix" "Klarix"\)/m.exec(tree)?.[1] ?? '';
      if (!window) await sleep(100);
    }
    assert.ok(window, 'no window titled Klarix of class klarix appeared');
    assert.equal(child.exitCode, null, 'klarix ended');
  } finally {
    child.kill();
    if (child.exitCode === null) await new Promise((resolve) => child.once('exit', resolve));
  }
});

test("Klarix's fetch_apps lists the installed package", () => {
  const apps = reply(run('klarix-cli', ['fetch_apps'], { env: cliEnv(home) }));
  const ours = apps.filter((app) => app.name === 'Klarix');
  assert.equal(ours.length, 1, JSON.stringify(ours));
  const installedSize = Number(run('dpkg-query', ['-W', '-f=${Installed-Size}', 'klarix']).stdout);
  const { install_date: installDate, ...entry } = ours[0];
  assert.match(installDate, /^\d{8}$/);
  assert.deepEqual(entry, {
    id: 'klarix',
    name: 'Klarix',
    publisher: 'klarix',
    version,
    estimated_size: installedSize * 1024,
    uninstall_string: 'pkexec apt-get remove -y klarix',
  });
});

test('apt-get remove -y klarix removes every file it installed', () => {
  assert.ok(installedFiles.length > 0);
  apt(['remove', '-y', 'klarix']);
  assert.match(packageStatus(), /not-installed$/);
  for (const file of installedFiles) assert.ok(!existsSync(file), `${file} is left behind`);
  assert.ok(!existsSync('/usr/share/doc/klarix'));
  // The build's own klarix-cli no longer finds it either.
  const apps = reply(run(path.join(buildDir, 'klarix-cli'), ['fetch_apps'], { env: cliEnv(home) }));
  assert.deepEqual(apps.filter((app) => app.name === 'Klarix' || app.id === 'klarix'), []);
});
