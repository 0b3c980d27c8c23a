// The Windows installer under Wine, in a prefix of its own: an older Klarix is installed and
// replaced by this build's MSI, the installed programs run without MinGW, Klarix's own
// fetch_apps lists the product, and uninstall_app with the listed removal string takes every
// file and registry key of the package away again.
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { projectVersion, reply, repo, run } from './support.mjs';

const buildDir = process.env.KLARIX_WINDOWS_BUILD_DIR ?? path.join(repo, 'build/windows');
const version = projectVersion(buildDir);
const msi = path.join(buildDir, `klarix-${version}-x64.msi`);
const root = path.join(buildDir, 'msi-test');
const prefix = path.join(root, 'prefix');
const drive = path.join(prefix, 'drive_c');
const user = run('id', ['-un']).stdout.trim();
const profile = path.join(drive, 'users', user);
const installDir = path.join(profile, 'AppData/Local/Programs/Klarix');
const shortcut = path.join(profile, 'AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Klarix.lnk');
const installedCli = `C:\\users\\${user}\\AppData\\Local\\Programs\\Klarix\\klarix-cli.exe`;

// Fixed for the product's lifetime: a newer package finds the older one by it.
const upgradeCode = '{CBE22AFB-94EF-4AA0-92F5-289394060A63}';
// Only Windows' own libraries: klarix.exe and klarix-cli.exe must start where MinGW is absent.
const systemDlls = new Set(['advapi32.dll', 'bcrypt.dll', 'kernel32.dll', 'msvcrt.dll', 'ntdll.dll',
  'ole32.dll', 'shell32.dll', 'user32.dll', 'gdi32.dll', 'ws2_32.dll', 'mswsock.dll', 'psapi.dll',
  'powrprof.dll', 'comctl32.dll', 'shlwapi.dll', 'version.dll', 'oleaut32.dll', 'uxtheme.dll',
  'dwmapi.dll', 'crypt32.dll', 'userenv.dll', 'api-ms-win-core-synch-l1-2-0.dll']);

/** Runs a Windows program in the test's prefix (scratch HOME and XDG folders, see wine-run). */
function wine(args, options = {}) {
  return run(path.join(repo, 'scripts/wine-run'), args, {
    cwd: '/', env: { ...process.env, KLARIX_WINE_ROOT: root }, ...options,
  });
}

/** Waits until every program of the prefix has ended (the uninstaller included). */
function waitForPrefix() {
  run('wineserver', ['-w'], { env: { ...process.env, WINEPREFIX: prefix } });
}

const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;
/** The host path of a C: path of the prefix. */
const hostPath = (p) => path.join(drive, p.replace(/^C:\\/i, '').replaceAll('\\', '/'));

/** How Windows Installer writes a GUID in its own registry keys. */
function packedGuid(guid) {
  const hex = guid.replace(/[{}-]/g, '').toUpperCase();
  const reverse = (s) => [...s].reverse().join('');
  let pairs = '';
  for (let i = 16; i < 32; i += 2) pairs += hex[i + 1] + hex[i];
  return reverse(hex.slice(0, 8)) + reverse(hex.slice(8, 12)) + reverse(hex.slice(12, 16)) + pairs;
}

/** Every path under the prefix's C: drive, folders marked with a trailing slash. */
function driveContents() {
  const paths = new Set();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      const isDir = lstatSync(full).isDirectory();
      paths.add(path.relative(drive, full) + (isDir ? '/' : ''));
      if (isDir) walk(full);
    }
  };
  walk(drive);
  return paths;
}

/** The prefix's registry as Wine saved it (read once the prefix's programs have ended). */
function registryText() {
  return ['system.reg', 'user.reg', 'userdef.reg']
    .map((name) => readFileSync(path.join(prefix, name), 'utf8')).join('\n');
}

function msiProperties(file) {
  const table = run('msiinfo', ['export', file, 'Property']).stdout;
  return Object.fromEntries(table.split(/\r?\n/).slice(3).filter(Boolean).map((l) => l.split('\t')));
}

function klarixEntries(cli) {
  const apps = reply(wine([cli, 'fetch_apps']));
  return apps.filter((app) => app.name === 'Klarix');
}

let baseline;
let olderMsi;
let entry;

before(() => {
  assert.ok(existsSync(msi), `${msi} is missing: build it with scripts/package windows`);
  rmSync(root, { recursive: true, force: true });
  mkdirSync(root, { recursive: true });
  wine(['cmd', '/c', 'exit 0']);
  waitForPrefix();
  baseline = driveContents();
  // An older Klarix built from the same installer source, to be replaced by this build's.
  olderMsi = path.join(root, 'klarix-0.0.1-x64.msi');
  const icon = path.relative(buildDir, path.join(repo, 'resources/icons/klarix.ico'));
  run('wixl', ['--arch', 'x64', '-D', 'Version=0.0.1', '-D', 'Publisher=klarix', '-D', 'BinDir=msi-stage',
    '-D', `IconFile=${icon}`, '-o', olderMsi, path.join(repo, 'packaging/windows/klarix.wxs')],
  { cwd: buildDir });
});

after(() => {
  if (existsSync(prefix)) {
    run('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix }, check: false });
  }
  if (!process.env.KLARIX_KEEP_TEST_PREFIX) rmSync(root, { recursive: true, force: true });
});

test('the package names the product, its version, publisher and fixed upgrade code', () => {
  const properties = msiProperties(msi);
  assert.equal(properties.ProductName, 'Klarix');
  assert.equal(properties.ProductVersion, version);
  assert.equal(properties.Manufacturer, 'klarix');
  assert.equal(properties.UpgradeCode, upgradeCode);
  assert.equal(properties.ARPPRODUCTICON, 'klarix.ico');
  const summary = run('msiinfo', ['suminfo', msi]).stdout;
  assert.match(summary, /^Template: x64;1033$/m);
  // Word count 2 (compressed) + 8 (no elevation needed): a per-user install.
  const wordCount = Number(/^Source: (\d+)/m.exec(summary)[1]);
  assert.equal(wordCount & 8, 8, summary);
});

test('the programs import only libraries that Windows itself has', () => {
  for (const exe of ['klarix.exe', 'klarix-cli.exe', 'klarix-system.exe']) {
    const dump = run('x86_64-w64-mingw32-objdump', ['-p', path.join(buildDir, 'msi-stage', exe)]).stdout;
    const dlls = [...dump.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
    assert.ok(dlls.includes('kernel32.dll'), `${exe}: ${dlls}`);
    for (const dll of dlls) assert.ok(systemDlls.has(dll), `${exe} needs ${dll}`);
  }
});

test('msiexec installs an older Klarix, and this package replaces it', () => {
  wine(['msiexec', '/i', windowsPath(olderMsi), '/qn']);
  const older = klarixEntries(installedCli);
  assert.deepEqual(older.map((e) => e.version), ['0.0.1']);

  wine(['msiexec', '/i', windowsPath(msi), '/qn']);
  const entries = klarixEntries(installedCli);
  assert.equal(entries.length, 1, JSON.stringify(entries));
  [entry] = entries;
  assert.notEqual(entry.id, older[0].id);
});

test('the programs and the Start menu shortcut are where the package says', () => {
  assert.deepEqual(readdirSync(installDir).sort(), ['klarix-cli.exe', 'klarix-system.exe', 'klarix.exe']);
  // The build's programs as packaged: without their debugging information.
  for (const exe of ['klarix.exe', 'klarix-cli.exe', 'klarix-system.exe']) {
    assert.ok(readFileSync(path.join(installDir, exe)).equals(readFileSync(path.join(buildDir, 'msi-stage', exe))),
      `${exe} differs from the packaged one`);
  }
  // The shortcut names its target and the product's icon by their Windows paths (some of them
  // in UTF-16, at either byte alignment).
  const bytes = readFileSync(shortcut);
  const link = [bytes.toString('latin1'), bytes.toString('utf16le'), bytes.subarray(1).toString('utf16le')].join('\n');
  assert.ok(link.includes(`C:\\users\\${user}\\AppData\\Local\\Programs\\Klarix\\klarix.exe`), 'target');
  const icon = `C:\\users\\${user}\\AppData\\Roaming\\Microsoft\\Installer\\${msiProperties(msi).ProductCode}\\klarix.ico`;
  assert.ok(link.includes(icon), `icon ${icon}`);
  assert.ok(readFileSync(hostPath(icon)).equals(readFileSync(path.join(repo, 'resources/icons/klarix.ico'))));
});

test('the installed klarix-cli answers app_info with the package version', () => {
  assert.deepEqual(reply(wine([installedCli, 'app_info'])), { version, platform: 'windows' });
});

test("Klarix's fetch_apps lists the product with version, publisher and removal string", () => {
  const productCode = msiProperties(msi).ProductCode;
  assert.equal(entry.id, productCode);
  assert.equal(entry.version, version);
  assert.equal(entry.publisher, 'klarix');
  assert.equal(entry.uninstall_string, `MsiExec.exe /X${productCode}`);
  // The icon that the list of installed programs shows beside the name.
  const key = `HKCU\\Software\\Microsoft\\Installer\\Products\\${packedGuid(productCode)}`;
  const query = wine(['reg', 'query', key, '/v', 'ProductIcon']).stdout;
  const icon = /ProductIcon\s+REG_SZ\s+(.+?)\r?$/m.exec(query)[1];
  assert.ok(readFileSync(hostPath(icon)).equals(readFileSync(path.join(repo, 'resources/icons/klarix.ico'))));
});

test('uninstall_app with that string removes every file and registry key of the package', () => {
  const productCode = msiProperties(msi).ProductCode;
  const olderCode = msiProperties(olderMsi).ProductCode;
  // Klarix's own command, as the application list would call it (from the build, so that the
  // uninstaller does not remove the running program from under it).
  const cli = windowsPath(path.join(buildDir, 'klarix-cli.exe'));
  // The back end runs only a string its own listing holds: a changed one starts nothing.
  const altered = wine([cli, 'uninstall_app', JSON.stringify({ uninstallString: `${entry.uninstall_string} /qn`, id: entry.id })], { check: false });
  assert.match(altered.stdout, /not the uninstall command of an installed application/);
  assert.equal(klarixEntries(cli).length, 1);
  const started = wine([cli, 'uninstall_app', JSON.stringify({ uninstallString: entry.uninstall_string, id: entry.id })]);
  assert.equal(started.stdout.trim(), 'null');
  waitForPrefix();

  assert.equal(klarixEntries(cli).length, 0);
  assert.ok(!existsSync(installDir));
  assert.ok(!existsSync(shortcut));
  // What is left beside the state before: only the empty cache folders of Windows Installer.
  const installerFolders = ['users/' + user + '/AppData/Roaming/Microsoft/Installer/', 'windows/Installer/'];
  const left = [...driveContents()].filter((p) => !baseline.has(p));
  assert.deepEqual(left.filter((p) => !installerFolders.includes(p)), []);
  for (const folder of left) assert.deepEqual(readdirSync(path.join(drive, folder)), [], folder);

  waitForPrefix();
  const registry = registryText();
  for (const trace of ['Klarix', productCode, olderCode, packedGuid(productCode),
    packedGuid(olderCode), upgradeCode, packedGuid(upgradeCode)]) {
    const at = registry.toLowerCase().indexOf(trace.replace(/[{}]/g, '').toLowerCase());
    assert.equal(at, -1, `${trace} is still in the registry: ${registry.slice(Math.max(0, at - 300), at + 200)}`);
  }
});
