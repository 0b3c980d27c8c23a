// The administrator's step end to end on Linux, as root on the test machine: a system bus and
// polkitd started here, the shipped polkit action and the system files program where the package
// puts them, a test user granted the action by a rule, and klarix-cli run as that user cleaning
// system files through pkexec; a second user without the grant gets the plain refusal. Everything
// the test put on the machine goes again at its end.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { repo, run } from './support.mjs';

const buildDir = process.env.KLARIX_BUILD_DIR ?? path.join(repo, 'build/linux');
const actionId = 'com.klarix.klarix.system';
const programDir = '/usr/libexec/klarix';
const program = path.join(programDir, 'klarix-system');
const policy = `/usr/share/polkit-1/actions/${actionId}.policy`;
const polkitd = '/usr/lib/polkit-1/polkitd';
const busSocket = '/run/dbus/system_bus_socket';
const tag = `${process.pid}`;
const granted = `kxgrant${tag}`;
const refused = `kxdeny${tag}`;
const rule = `/etc/polkit-1/rules.d/00-klarix-test-${tag}.rules`;

const missing = [
  process.getuid?.() !== 0 && 'root',
  !existsSync('/usr/bin/pkexec') && 'pkexec',
  !existsSync(polkitd) && 'polkitd',
  !existsSync('/usr/bin/dbus-daemon') && 'dbus-daemon',
  existsSync(program) && `no installed ${program}`,
].filter(Boolean);
const skip = missing.length > 0 ? `needs ${missing.join(', ')}` : false;

// What this test started or made, undone in reverse order at its end.
const undo = [];
let cliDir;

/** Waits until `check` holds, up to `ms`; polkitd reads new actions and rules by itself. */
async function waitFor(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** klarix-cli as `user`, through su; its one JSON reply. */
function cliAs(user, command, args) {
  const cli = path.join(cliDir, 'klarix-cli');
  const line = `${cli} ${command} '${JSON.stringify(args)}'`;
  const result = run('su', [user, '-s', '/bin/sh', '-c', line], { check: false, cwd: '/' });
  assert.equal(result.status, 0, `klarix-cli failed: ${result.stdout}\n${result.stderr}`);
  return JSON.parse(result.stdout.trim());
}

before(async () => {
  if (skip) return;
  // The system bus: this machine's when one runs, otherwise one of the test's own.
  if (!existsSync(busSocket)) {
    mkdirSync('/run/dbus', { recursive: true });
    const pidFile = '/run/dbus/pid';
    if (existsSync(pidFile) && !alive(Number(readFileSync(pidFile, 'utf8')))) rmSync(pidFile);
    const bus = run('dbus-daemon', ['--system', '--fork', '--print-pid']);
    const busPid = Number(bus.stdout.trim());
    undo.push(() => {
      if (alive(busPid)) process.kill(busPid, 'SIGTERM');
      rmSync(pidFile, { force: true });
      rmSync(busSocket, { force: true });
    });
  }
  if (run('pkaction', ['--action-id', 'org.freedesktop.policykit.exec'], { check: false }).status !== 0) {
    const daemon = spawn(polkitd, ['--no-debug'], { stdio: 'ignore' });
    undo.push(() => daemon.kill('SIGTERM'));
    await waitFor(() => run('pkaction', ['--action-id', 'org.freedesktop.policykit.exec'],
      { check: false }).status === 0, 'polkitd');
  }

  // The program and its action where the package installs them.
  const madeDir = !existsSync(programDir);
  mkdirSync(programDir, { recursive: true });
  copyFileSync(path.join(buildDir, 'klarix-system'), program);
  chmodSync(program, 0o755);
  copyFileSync(path.join(repo, 'packaging/linux', `${actionId}.policy`), policy);
  undo.push(() => {
    rmSync(program, { force: true });
    if (madeDir) rmSync(programDir, { recursive: true, force: true });
    rmSync(policy, { force: true });
  });
  await waitFor(() => run('pkaction', ['--action-id', actionId], { check: false }).status === 0,
    'the action to be known');

  // Two users; a rule grants the action to the first only.
  for (const user of [granted, refused]) {
    run('useradd', ['-m', '-s', '/bin/sh', user]);
    undo.push(() => run('userdel', ['-r', user], { check: false }));
  }
  writeFileSync(rule, `polkit.addRule(function (action, subject) {
  if (action.id == "${actionId}" && subject.user == "${granted}") return polkit.Result.YES;
});
`);
  undo.push(() => rmSync(rule, { force: true }));

  // klarix-cli from a folder both users may run it from.
  cliDir = mkdtempSync(path.join(tmpdir(), 'klarix-polkit-'));
  chmodSync(cliDir, 0o755);
  copyFileSync(path.join(buildDir, 'klarix-cli'), path.join(cliDir, 'klarix-cli'));
  chmodSync(path.join(cliDir, 'klarix-cli'), 0o755);
  undo.push(() => rmSync(cliDir, { recursive: true, force: true }));
});

after(() => {
  for (const step of undo.reverse()) {
    try {
      step();
    } catch (error) {
      console.error(`clean-up step failed: ${error.message}`);
    }
  }
});

test('the shipped action is the one pkexec asks polkit for', { skip }, () => {
  const shown = run('pkaction', ['--action-id', actionId, '--verbose']).stdout;
  assert.match(shown, /implicit active:\s+auth_admin_keep/);
  assert.match(shown, /implicit inactive:\s+no/);
  assert.match(shown, /implicit any:\s+no/);
  assert.match(shown, new RegExp(`org\\.freedesktop\\.policykit\\.exec\\.path -> ${program}`));
});

test('a granted user scans and cleans system files through pkexec', { skip }, async () => {
  // The rule is read by polkitd shortly after it was written.
  let scan;
  await waitFor(() => {
    scan = cliAs(granted, 'system_scan', { elevated: true });
    return scan.outcome === 'done';
  }, 'the rule to take effect');
  assert.deepEqual(scan.items.map((i) => i.id),
    ['apt_cache', 'journal', 'core_dumps', 'var_tmp', 'crash_reports', 'snap_revisions', 'flatpak_unused']);

  // A crash report of the other user: only root may remove it from a folder the test owns.
  if (existsSync('/var/crash')) return; // never touch this machine's own reports
  mkdirSync('/var/crash', { mode: 0o700 });
  try {
    const report = '/var/crash/_usr_bin_klarix_test.crash';
    writeFileSync(report, 'x'.repeat(321));
    run('chown', [`${refused}:${refused}`, report]);
    const clean = cliAs(granted, 'system_clean', { ids: ['crash_reports'] });
    assert.equal(clean.outcome, 'done', clean.message);
    assert.equal(clean.items.length, 1);
    assert.equal(clean.items[0].id, 'crash_reports');
    assert.equal(clean.items[0].bytes_freed, 321);
    assert.equal(existsSync(report), false);
  } finally {
    rmSync('/var/crash', { recursive: true, force: true });
  }
});

test('a user without the grant gets the plain refusal and nothing changes', { skip }, () => {
  const madeCrash = !existsSync('/var/crash');
  mkdirSync('/var/crash', { mode: 0o755, recursive: true });
  const report = `/var/crash/_usr_bin_klarix_denied_${tag}.crash`;
  try {
    writeFileSync(report, 'y'.repeat(12));
    const clean = cliAs(refused, 'system_clean', { ids: ['crash_reports'] });
    assert.equal(clean.outcome, 'refused');
    assert.match(clean.message, /did not allow/);
    assert.deepEqual(clean.items, []);
    assert.equal(existsSync(report), true);
  } finally {
    rmSync(report, { force: true });
    if (madeCrash) rmSync('/var/crash', { recursive: true, force: true });
  }
});
