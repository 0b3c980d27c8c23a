import { describe, expect, it } from 'vitest';
import type { BackendClient } from '../api/client';
import type { BridgeEvent } from '../api/transport';
import type { CleanResult, DuplicateGroup, InstalledApp, ScanSummary } from '../api/types';
import { createAppStore } from './index';
import { breadcrumb } from './review';

/** A call the test answers by hand. */
interface Pending {
  cmd: string;
  args: unknown[];
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

function fakeBackend() {
  const pending: Pending[] = [];
  const listeners = new Map<string, (e: BridgeEvent) => void>();
  const log: string[] = [];
  const originals = new Map<string, string[]>();
  const call =
    (cmd: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => {
        log.push(cmd);
        pending.push({ cmd, args, resolve, reject });
      });
  const listen = (event: string) => (cb: (p: never) => void) => {
    log.push(`listen ${event}`);
    listeners.set(event, (e) => cb(e.payload as never));
    return Promise.resolve(() => listeners.delete(event));
  };
  const client = {
    scan: call('scan_start'),
    onScanProgress: listen('scan://progress'),
    scanCancel: call('scan_cancel'),
    clean: call('clean_categories'),
    onCleanProgress: listen('clean://progress'),
    cleanCancel: call('clean_cancel'),
    restoreLastClean: call('restore_last_clean'),
    categoryFiles: call('category_files'),
    settingsGet: call('settings_get'),
    settingsSet: call('settings_set'),
    fetchApps: call('fetch_apps'),
    uninstallPreview: call('uninstall_preview'),
    uninstallApp: call('uninstall_app'),
    onUninstallFinished: listen('uninstall://finished'),
    scanRegistry: call('scan_registry'),
    fixRegistryIssue: call('fix_registry_issue'),
    restoreRegistryIssue: call('restore_registry_issue'),
    findDuplicates: call('find_duplicates'),
    onDuplicatesProgress: listen('duplicates://progress'),
    duplicatesCancel: call('duplicates_cancel'),
    duplicatesPause: call('duplicates_pause'),
    duplicatesResume: call('duplicates_resume'),
    // The originals remembered for a folder: answered at once, from `originals`.
    duplicatesOriginals: (dir: string) => {
      log.push('duplicates_originals');
      return Promise.resolve(originals.get(dir) ?? []);
    },
    trashPaths: call('trash_paths'),
    openPath: call('open_path'),
    choosePath: call('choose_path'),
    shredCheck: call('shred_check'),
    shredFile: call('shred_file'),
  } as unknown as BackendClient;
  /** The oldest unanswered call of `cmd`. */
  const take = (cmd: string): Pending => {
    const i = pending.findIndex((p) => p.cmd === cmd);
    if (i < 0) throw new Error(`no pending ${cmd}; log: ${log.join(', ')}`);
    return pending.splice(i, 1)[0];
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.({ event, payload });
  return { client, take, emit, log, pending, originals };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function setUp() {
  const backend = fakeBackend();
  const stored: {
    scans: number[];
    cleans: CleanResult[][];
    ticked: Record<string, number>[];
    stale: string[][];
    rescans: ScanSummary[];
  } = { scans: [], cleans: [], ticked: [], stale: [], rescans: [] };
  let clock = 1000;
  const store = createAppStore(backend.client, {
    scanStored: (_, ticked) => {
      stored.scans.push(++clock);
      stored.ticked.push(ticked);
      return clock;
    },
    cleaned: (results) => stored.cleans.push(results),
    ticked: (ticked) => stored.ticked.push(ticked),
    stale: (ids) => stored.stale.push(ids),
    rescanned: (summary) => stored.rescans.push(summary),
  });
  return { backend, store, stored };
}

describe('shredder', () => {
  it('asks only after the checks passed, naming the size, and keeps the outcome in the store', async () => {
    const { backend, store } = setUp();
    store.shredder.setPath('  /home/jo/secret.pdf ');
    const done = store.shredder.shred();
    expect(store.shredder.state.value.busy).toBe('checking');
    backend.take('shred_check').resolve({ path: '/home/jo/secret.pdf', bytes: 5000 });
    await settle();
    const dialog = store.dialogs.queue.value[0];
    expect(dialog.kind).toBe('confirm');
    expect(dialog.message).toBe(
      [
        'CAUTION: Secure deletion is IRREVERSIBLE.',
        '',
        '"  /home/jo/secret.pdf " (5.0 kB) will be overwritten 3 times with zeros, ones, and random bytes, then destroyed.',
        '',
        'Proceed?',
      ].join('\n'),
    );
    dialog.settle(true);
    await settle();
    const shred = backend.take('shred_file');
    expect(shred.args).toEqual(['/home/jo/secret.pdf']);
    expect(store.shredder.state.value).toMatchObject({
      busy: 'shredding',
      status: { text: 'Overwriting file sectors (Pass 1: 0x00, Pass 2: 0xFF, Pass 3: Random)...', isError: false },
    });
    shred.resolve(5000);
    await done;
    expect(store.shredder.state.value).toEqual({
      path: '',
      busy: 'idle',
      status: {
        text: 'Successfully shredded 5.0 kB! The file was overwritten 3 times following the DoD 5220.22-M pattern (zeros, ones, random) and deleted.',
        isError: false,
      },
    });
  });

  it.each<[string, string, boolean]>([
    ['a refused check asks nothing and shreds nothing', 'check fails', false],
    ['a cancelled question shreds nothing', 'cancel', false],
    ['a failed shred keeps the path', 'shred fails', true],
  ])('%s', async (_, how, shredCalled) => {
    const { backend, store } = setUp();
    store.shredder.setPath('/home/jo/x');
    const done = store.shredder.shred();
    const check = backend.take('shred_check');
    if (how === 'check fails') check.reject('Target is not a valid file');
    else check.resolve({ path: '/home/jo/x', bytes: 1 });
    await settle();
    if (how !== 'check fails') store.dialogs.queue.value[0].settle(how !== 'cancel');
    else expect(store.dialogs.queue.value).toEqual([]);
    await settle();
    if (how === 'shred fails') backend.take('shred_file').reject('Access denied');
    await done;
    expect(backend.log.includes('shred_file')).toBe(shredCalled);
    const s = store.shredder.state.value;
    expect(s.path).toBe('/home/jo/x');
    expect(s.busy).toBe('idle');
    if (how === 'check fails') expect(s.status).toEqual({ text: 'Shredding failed: Target is not a valid file', isError: true });
    if (how === 'cancel') expect(s.status).toBeNull();
    if (how === 'shred fails') expect(s.status).toEqual({ text: 'Shredding failed: Access denied', isError: true });
  });

  it('refuses a blank path without calling the back end', async () => {
    const { backend, store } = setUp();
    store.shredder.setPath('   ');
    await store.shredder.shred();
    expect(backend.log).toEqual([]);
    expect(store.shredder.state.value.status).toEqual({ text: 'Please enter the full path to a file.', isError: true });
  });
});

describe('duplicates', () => {
  it('keeps the searched folder with an empty outcome, and the error of a failed search', async () => {
    const { backend, store } = setUp();
    store.duplicates.setFolder('~/Pictures');
    let done = store.duplicates.search();
    expect(store.duplicates.state.value.searching).toBe(true);
    // A second press while the first search runs sends nothing.
    await store.duplicates.search();
    await settle();
    backend.take('find_duplicates').resolve([]);
    await done;
    expect(store.duplicates.state.value).toMatchObject({ folder: '~/Pictures', searching: false, searched: '~/Pictures', groups: [], error: '' });
    expect(backend.log).toEqual(['duplicates_originals', 'listen duplicates://progress', 'find_duplicates']);

    store.duplicates.setFolder('/nope');
    done = store.duplicates.search();
    await settle();
    backend.take('find_duplicates').reject('No such folder: /nope');
    await done;
    expect(store.duplicates.state.value).toMatchObject({ searched: '/nope', groups: [], error: 'No such folder: /nope' });
  });

  it('asks for a folder when the field is empty', async () => {
    const { backend, store } = setUp();
    const done = store.duplicates.search();
    await settle();
    expect(store.dialogs.queue.value[0]).toMatchObject({ kind: 'alert', message: 'Please enter a directory path to scan' });
    store.dialogs.queue.value[0].settle(true);
    await done;
    expect(backend.log).toEqual([]);
  });
});

describe('duplicates with originals, paused and resumed', () => {
  it('searches with the originals remembered for the folder, holds and resumes, and never ticks an original', async () => {
    const { backend, store } = setUp();
    backend.originals.set('/h', ['/h/orig']);
    store.duplicates.setFolder('/h');
    const done = store.duplicates.search();
    await settle();
    expect(store.duplicates.state.value.originals).toEqual(['/h/orig']);
    const pausing = store.duplicates.pause();
    backend.take('duplicates_pause').resolve(null);
    await pausing;
    expect(store.duplicates.state.value.paused).toBe(true);
    const resuming = store.duplicates.resume();
    backend.take('duplicates_resume').resolve(null);
    await resuming;
    expect(store.duplicates.state.value.paused).toBe(false);
    backend.emit('duplicates://progress', { files_seen: 4, files_hashed: 0, bytes_hashed: 0, files_remembered: 4, paused: false });
    const search = backend.take('find_duplicates');
    expect(search.args).toEqual(['/h', false, ['/h/orig']]);
    const sets: DuplicateGroup[] = [
      { hash: 'a', size: 9, files: ['/h/orig/a', '/h/a', '/h/b/a'], modified: [1, 2, 3], original: [true, false, false] },
      { hash: 'b', size: 9, files: ['/h/orig/b', '/h/orig/c/b'], modified: [1, 2], original: [true, true] },
    ];
    search.resolve(sets);
    await done;
    expect(store.duplicates.state.value.lastProgress?.files_remembered).toBe(4);
    for (const rule of ['oldest', 'newest', 'shortest', 'first_folder'] as const) {
      store.duplicates.selectAllButOne(rule);
      expect([...store.duplicates.state.value.selected].sort()).toEqual(['/h/a', '/h/b/a']);
    }
    expect(store.duplicates.toggle('/h/orig/b')).toBe(false);

    // Changing the originals searches again under the new choice, with no remembered ones asked.
    const again = store.duplicates.removeOriginals('/h/orig');
    await settle();
    const second = backend.take('find_duplicates');
    expect(second.args).toEqual(['/h', false, []]);
    expect(backend.log.filter((c) => c === 'duplicates_originals')).toHaveLength(1);
    second.resolve([]);
    await again;
    expect(store.duplicates.state.value).toMatchObject({ originals: [], groups: [], searched: '/h' });
  });
});

describe('duplicates you can act on', () => {
  const sets: DuplicateGroup[] = [
    { hash: 'a', size: 100, files: ['/h/new/a.jpg', '/h/a.jpg', '/h/old/a.jpg'], modified: [3000, 2000, 1000] },
    { hash: 'b', size: 7, files: ['/h/b.txt', '/h/x/b.txt'], modified: [5, 9] },
  ];

  async function found(store: ReturnType<typeof setUp>['store'], backend: ReturnType<typeof setUp>['backend']) {
    store.duplicates.setFolder('/h');
    const done = store.duplicates.search();
    await settle();
    backend.emit('duplicates://progress', { files_seen: 10, files_hashed: 4, bytes_hashed: 400 });
    expect(store.duplicates.state.value.progress).toEqual({ files_seen: 10, files_hashed: 4, bytes_hashed: 400 });
    backend.take('find_duplicates').resolve(sets);
    await done;
  }

  it('shows progress, and a stopped search as stopped rather than failed', async () => {
    const { backend, store } = setUp();
    store.duplicates.setFolder('/big');
    const done = store.duplicates.search();
    await settle();
    backend.emit('duplicates://progress', { files_seen: 5000, files_hashed: 10, bytes_hashed: 1 });
    const stopping = store.duplicates.stop();
    expect(store.duplicates.state.value.stopping).toBe(true);
    backend.take('duplicates_cancel').resolve(null);
    await stopping;
    backend.take('find_duplicates').reject('The search was stopped.');
    await done;
    expect(store.duplicates.state.value).toMatchObject({ searching: false, stopping: false, error: '', notice: 'The search was stopped.', groups: [] });
    // The listener is gone: later reports change nothing.
    backend.emit('duplicates://progress', { files_seen: 1, files_hashed: 1, bytes_hashed: 1 });
    expect(store.duplicates.state.value.searching).toBe(false);
  });

  it('moves ticked copies after asking, names every touched set, and undoes the move', async () => {
    const { backend, store } = setUp();
    await found(store, backend);
    store.duplicates.selectAllButOne('oldest');
    expect([...store.duplicates.state.value.selected].sort()).toEqual(['/h/a.jpg', '/h/new/a.jpg', '/h/x/b.txt']);
    const moving = store.duplicates.moveSelected();
    await settle();
    const dialog = store.dialogs.queue.value[0];
    expect(dialog).toMatchObject({ kind: 'confirm', confirmLabel: 'Move to Trash' });
    expect(dialog.message).toBe('Move 3 selected files (207 B) to the Trash? One copy of every set stays, and Undo puts them back.');
    dialog.settle(true);
    await settle();
    const call = backend.take('trash_paths');
    expect(call.args).toEqual([store.duplicates.state.value.selected, [sets[0].files, sets[1].files]]);
    call.resolve({
      moved: 2,
      bytes: 200,
      skipped: { in_use: 1, no_trash: 0, denied: 0, changed: 0 },
      failed: [{ path: '/h/x/b.txt', reason: 'A program holds it open.' }],
      cancelled: false,
    });
    await moving;
    const after = store.duplicates.state.value;
    expect(after.groups).toEqual([sets[1]]);
    expect(after.selected).toEqual(['/h/x/b.txt']);
    expect(after.notice).toBe('Moved 2 files (200 B) to the Trash. 1 stayed: /h/x/b.txt (A program holds it open.)');

    const undoing = store.duplicates.undo();
    backend.take('restore_last_clean').resolve({ restored: 2, already_gone: 0, conflicts: [], passed_over: 0 });
    await undoing;
    expect(store.duplicates.state.value).toMatchObject({ groups: sets, selected: [], beforeMove: null, notice: 'Restored 2 files.' });
  });

  it('names the Recycle Bin on Windows', async () => {
    const { backend, store } = setUp();
    store.appInfo.value = { version: '0.1.0', platform: 'windows' };
    await found(store, backend);
    store.duplicates.toggle('/h/a.jpg');
    const moving = store.duplicates.moveSelected();
    await settle();
    const dialog = store.dialogs.queue.value[0];
    expect(dialog).toMatchObject({ kind: 'confirm', confirmLabel: 'Move to Recycle Bin' });
    expect(dialog.message).toMatch(/^Move 1 selected file \(.*\) to the Recycle Bin\? /);
    dialog.settle(true);
    await settle();
    backend.take('trash_paths').resolve({ moved: 1, bytes: 100, skipped: { in_use: 0, no_trash: 0, denied: 0, changed: 0 }, failed: [], cancelled: false });
    await moving;
    expect(store.duplicates.state.value.notice).toBe('Moved 1 file (100 B) to the Recycle Bin.');
  });

  it('never sends a move that would take every copy of a set', async () => {
    const { backend, store } = setUp();
    await found(store, backend);
    expect(store.duplicates.toggle('/h/b.txt')).toBe(true);
    // The last copy of the set cannot be ticked.
    expect(store.duplicates.toggle('/h/x/b.txt')).toBe(false);
    expect(store.duplicates.state.value.selected).toEqual(['/h/b.txt']);
    const moving = store.duplicates.moveSelected();
    await settle();
    store.dialogs.queue.value[0].settle(false);
    await moving;
    expect(backend.pending.filter((p) => p.cmd === 'trash_paths')).toEqual([]);
  });

  it('takes the folder from the system dialog and leaves it on cancel', async () => {
    const { backend, store } = setUp();
    let choosing = store.duplicates.chooseFolder();
    const call = backend.take('choose_path');
    expect(call.args).toEqual(['folder', 'Choose a folder to search']);
    call.resolve('/home/jo/Pictures');
    await choosing;
    expect(store.duplicates.state.value.folder).toBe('/home/jo/Pictures');
    choosing = store.duplicates.chooseFolder();
    backend.take('choose_path').resolve(null);
    await choosing;
    expect(store.duplicates.state.value.folder).toBe('/home/jo/Pictures');
    const shredding = store.shredder.chooseFile();
    const file = backend.take('choose_path');
    expect(file.args).toEqual(['file', 'Choose a file to shred']);
    file.resolve('/home/jo/secret.pdf');
    await shredding;
    expect(store.shredder.state.value.path).toBe('/home/jo/secret.pdf');
  });
});

const app = (id: string, name = `App ${id}`): InstalledApp => ({
  id,
  name,
  publisher: 'P',
  version: '1',
  install_date: '',
  estimated_size: 10,
  uninstall_string: `remove ${id}`,
});

describe('uninstall', () => {
  async function startUninstall(store: ReturnType<typeof setUp>['store'], target: InstalledApp, backend: ReturnType<typeof setUp>['backend']) {
    const done = store.software.uninstall(target);
    await settle();
    const preview = backend.take('uninstall_preview');
    expect(preview.args).toEqual([target.uninstall_string, target.id]);
    preview.resolve({ packages: [] });
    await settle();
    expect(store.dialogs.queue.value[0].message).toBe(`Are you sure you want to uninstall ${target.name}?`);
    store.dialogs.queue.value[0].settle(true);
    await settle();
    // In a list, so that awaiting this does not wait for the uninstall itself.
    return [done] as const;
  }

  it.each<[string, InstalledApp[], string | null]>([
    ['the card goes once the application is no longer listed', [app('b')], null],
    ['the card stays with a message when it is still installed', [app('a'), app('b')], 'still-installed'],
  ])('%s', async (_, listedAfter, expected) => {
    const { backend, store } = setUp();
    const target = app('a', 'Gimp');
    const [done] = await startUninstall(store, target, backend);
    await settle();
    // Listening comes before the start, so an uninstaller that ends at once is not missed.
    expect(backend.log.indexOf('listen uninstall://finished')).toBeLessThan(backend.log.indexOf('uninstall_app'));
    backend.take('uninstall_app').resolve(null);
    await done;
    expect(store.software.uninstalls.value).toEqual({ a: { kind: 'running', uninstallString: 'remove a' } });

    backend.emit('uninstall://finished', { uninstall_string: 'remove other', exit_code: 0 });
    await settle();
    expect(backend.log.includes('fetch_apps')).toBe(false);

    backend.emit('uninstall://finished', { uninstall_string: 'remove a', exit_code: 127 });
    await settle();
    backend.take('fetch_apps').resolve(listedAfter);
    await settle();
    expect(store.software.apps.value.apps).toEqual(listedAfter);
    expect(store.software.uninstalls.value).toEqual(expected === null ? {} : { a: { kind: expected } });
  });

  it('a failed start shows the message and leaves the card as it was', async () => {
    const { backend, store } = setUp();
    const [done] = await startUninstall(store, app('a'), backend);
    await settle();
    backend.take('uninstall_app').reject('No such file or directory');
    await settle();
    expect(store.dialogs.queue.value[0]).toMatchObject({ kind: 'alert', message: 'Failed to uninstall: No such file or directory' });
    expect(store.software.uninstalls.value).toEqual({});
    store.dialogs.queue.value[0].settle(true);
    await done;
  });
});

describe('package uninstall', () => {
  const chromium = { ...app('chromium', 'Chromium'), uninstall_string: 'pkexec apt-get remove -y chromium' };

  it.each<[string, string[], string]>([
    ['alone', ['chromium'], 'Are you sure you want to uninstall Chromium?'],
    ['with a dependant', ['chromium-driver', 'chromium'], 'Are you sure you want to uninstall Chromium? This also removes: chromium-driver.'],
    ['with several, architecture-qualified', ['chromium:amd64', 'chromium-driver', 'chromium-l10n'], 'Are you sure you want to uninstall Chromium? This also removes: chromium-driver, chromium-l10n.'],
    ['without a list', [], 'Are you sure you want to uninstall Chromium?'],
  ])('the question %s', async (_, packages, question) => {
    const { backend, store } = setUp();
    const done = store.software.uninstall(chromium);
    await settle();
    backend.take('uninstall_preview').resolve({ packages });
    await settle();
    expect(store.dialogs.queue.value[0].message).toBe(question);
    store.dialogs.queue.value[0].settle(true);
    await settle();
    await settle();
    const started = backend.take('uninstall_app');
    // The application is named by its id too: the back end runs only its listed string.
    expect(started.args).toEqual(['pkexec apt-get remove -y chromium', packages.length > 0 ? packages : undefined, 'chromium']);
    started.resolve(null);
    await done;
  });

  it.each<[string, string[], string]>([
    ['one', ['org.gnome.Platform/x86_64/45'], 'Are you sure you want to uninstall Maps? This runtime stays installed, though no other application uses it: org.gnome.Platform/x86_64/45.'],
    [
      'two',
      ['org.gnome.Platform/x86_64/45', 'org.kde.Platform/x86_64/6.6'],
      'Are you sure you want to uninstall Maps? These runtimes stay installed, though no other application uses them: org.gnome.Platform/x86_64/45, org.kde.Platform/x86_64/6.6.',
    ],
    ['none', [], 'Are you sure you want to uninstall Maps?'],
  ])('a Flatpak uninstall names the runtimes it leaves unused (%s) and removes only the application', async (_, unused, question) => {
    const { backend, store } = setUp();
    const maps = { ...app('org.gnome.Maps', 'Maps'), uninstall_string: 'flatpak uninstall -y -- org.gnome.Maps' };
    const done = store.software.uninstall(maps);
    await settle();
    backend.take('uninstall_preview').resolve({ packages: [], unused_runtimes: unused });
    await settle();
    expect(store.dialogs.queue.value[0].message).toBe(question);
    store.dialogs.queue.value[0].settle(true);
    await settle();
    await settle();
    const started = backend.take('uninstall_app');
    expect(started.args).toEqual(['flatpak uninstall -y -- org.gnome.Maps', undefined, 'org.gnome.Maps']);
    started.resolve(null);
    await done;
  });

  it('a preview that fails says why and removes nothing', async () => {
    const { backend, store } = setUp();
    const done = store.software.uninstall(chromium);
    await settle();
    backend.take('uninstall_preview').reject('The package manager says nothing would be removed.');
    await settle();
    expect(store.dialogs.queue.value[0]).toMatchObject({ kind: 'alert', message: 'Failed to uninstall: The package manager says nothing would be removed.' });
    store.dialogs.queue.value[0].settle(true);
    await done;
    expect(backend.log.includes('uninstall_app')).toBe(false);
  });
});

describe('registry check', () => {
  it('shows no count before an answer, and a failure as an error, never as clean', async () => {
    const { backend, store } = setUp();
    expect(store.software.registry.value).toEqual({ issues: [], scanning: false, scanned: false, error: null, removed: null });
    let done = store.software.scanRegistry();
    backend.take('scan_registry').reject({ kind: 'other', message: 'background task failed: denied' });
    await done;
    expect(store.software.registry.value).toEqual({ issues: [], scanning: false, scanned: true, error: 'background task failed: denied', removed: null });
    done = store.software.scanRegistry();
    const issue = { key: 'Run\\x', name: 'x', issue_type: 't', details: 'd', location: '/a/x' };
    backend.take('scan_registry').resolve([issue]);
    await done;
    expect(store.software.registry.value).toEqual({ issues: [issue], scanning: false, scanned: true, error: null, removed: null });
  });

  const issues = [
    { key: 'App Paths\\a.desktop', name: 'a.desktop', issue_type: 't', details: 'd', location: '/apps/a.desktop' },
    { key: 'Run\\b.desktop', name: 'b.desktop', issue_type: 't', details: 'd', location: '/auto/b.desktop' },
  ];
  async function scanned() {
    const s = setUp();
    const done = s.store.software.scanRegistry();
    s.backend.take('scan_registry').resolve(issues);
    await done;
    return s;
  }

  it.each([
    ['moved to the Trash', { location: '/apps/a.desktop', can_undo: true, backup: '' }],
    [
      'saved to a Registry Editor file',
      { location: 'HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\a', can_undo: true, backup: 'C:\\k\\App Paths a.reg' },
    ],
  ])('a removed entry (%s) is named with its Undo, and Undo lists it again in its place', async (_, fix) => {
    const { backend, store } = await scanned();
    let done = store.software.fixIssue(issues[0], 'Failed: ');
    backend.take('fix_registry_issue').resolve(fix);
    await done;
    expect(store.software.registry.value.issues).toEqual([issues[1]]);
    expect(store.software.registry.value.removed).toEqual({ issue: issues[0], location: fix.location, canUndo: true, backup: fix.backup, undoError: null });
    done = store.software.undoFix();
    const restore = backend.take('restore_registry_issue');
    expect(restore.args).toEqual(['App Paths\\a.desktop']);
    restore.resolve(null);
    await done;
    expect(store.software.registry.value.issues).toEqual(issues);
    expect(store.software.registry.value.removed).toBeNull();
  });

  it('an Undo that fails says why and keeps the entry off the list', async () => {
    const { backend, store } = await scanned();
    let done = store.software.fixIssue(issues[1], 'Failed: ');
    backend.take('fix_registry_issue').resolve({ location: '/auto/b.desktop', can_undo: true, backup: '' });
    await done;
    done = store.software.undoFix();
    backend.take('restore_registry_issue').reject('Another file now has its name; it was left in the Trash.');
    await done;
    expect(store.software.registry.value.issues).toEqual([issues[0]]);
    expect(store.software.registry.value.removed?.undoError).toBe('Another file now has its name; it was left in the Trash.');
  });
});

const temp = { id: 'temp', name: 'Temp', description: '', group: 'system' as const, files: 1, roots: ['/t'], top_files: [], trash_supported: true, selected_by_default: true, kind: 'files' as const };
const summary = (bytes: number): ScanSummary => ({
  categories: [{ ...temp, bytes }],
  total_bytes: bytes,
  total_files: 1,
  duration_ms: 10,
  cancelled: false,
});
const threeAreas: ScanSummary = {
  categories: [
    { ...temp, bytes: 3000, files: 30 },
    { ...temp, id: 'chrome', name: 'Chrome', bytes: 2048, files: 12, roots: ['/c'] },
    { ...temp, id: 'downloads', name: 'Old Downloads', bytes: 5000, files: 2, roots: ['/d'], selected_by_default: false },
  ],
  total_bytes: 10048,
  total_files: 44,
  duration_ms: 10,
  cancelled: false,
};
const noSkips = { in_use: 0, no_trash: 0, denied: 0, changed: 0 };
const settingsReply = (settings: Record<string, unknown>) => ({ settings: { version: 1, keep: [], unselected: [], ...settings }, notice: null });

/** Scans to the results with the given remembered settings. */
async function scanned(backend: ReturnType<typeof fakeBackend>, store: ReturnType<typeof setUp>['store'], result: ScanSummary, remembered: Record<string, unknown> = {}) {
  const scan = store.cleaner.startScan();
  await settle();
  backend.take('settings_get').resolve(settingsReply(remembered));
  backend.take('scan_start').resolve(result);
  await scan;
}

describe('cleaner flow', () => {
  it('shows only the newest scan, records when it ran, and keeps a clean outcome', async () => {
    const { backend, store, stored } = setUp();
    const first = store.cleaner.startScan();
    await settle();
    const second = store.cleaner.startScan();
    await settle();
    // Settings are read one call after the other.
    backend.take('settings_get').resolve(settingsReply({}));
    await settle();
    backend.take('settings_get').resolve(settingsReply({}));
    backend.take('scan_start').resolve(summary(1));
    await first;
    expect(store.cleaner.state.value.phase).toBe('scanning');
    expect(store.cleaner.lastScanAt.value).toBeNull();
    backend.take('scan_start').resolve(summary(2));
    await second;
    expect(store.cleaner.state.value).toMatchObject({ phase: 'results', summary: summary(2) });
    expect(store.cleaner.lastScanAt.value).toBe(stored.scans.at(-1));

    const clean = store.cleaner.requestClean();
    await settle();
    expect(store.cleaner.state.value.phase).toBe('cleaning');
    const results: CleanResult[] = [
      { category_id: 'temp', bytes_freed: 2, files_removed: 1, files_skipped: 0, skipped: noSkips, moved_to_trash: true, cancelled: false },
    ];
    // A Trash clean can be undone: it asks nothing.
    expect(store.dialogs.queue.value).toEqual([]);
    backend.take('clean_categories').resolve(results);
    await clean;
    expect(store.cleaner.state.value).toMatchObject({ phase: 'done', cleanResults: results });
    expect(stored.cleans).toEqual([results]);
  });

  it('ticks what was not unticked before, and writes every tick back keeping unknown members', async () => {
    const { backend, store } = setUp();
    await scanned(backend, store, threeAreas, { unselected: ['chrome'], theme: 'dark' });
    // Old downloads are never ticked by default; chrome was unticked in an earlier run.
    expect(store.cleaner.state.value.selection).toEqual({ temp: true, chrome: false, downloads: false });

    const tick = store.cleaner.setSelected('chrome', true);
    expect(store.cleaner.state.value.selection.chrome).toBe(true);
    await settle();
    // Read afresh first: another writer may have changed the file meanwhile.
    backend.take('settings_get').resolve(settingsReply({ unselected: ['chrome', 'temp'], theme: 'dark', later: [1] }));
    await settle();
    const write = backend.take('settings_set');
    expect(write.args).toEqual([{ version: 1, keep: [], unselected: ['temp'], theme: 'dark', later: [1] }]);
    write.resolve(settingsReply({ unselected: ['temp'], theme: 'dark', later: [1] }));
    await tick;
    expect(store.settings.current.value?.unselected).toEqual(['temp']);

    // Two quick ticks are written one after the other, the second over the first's result.
    const a = store.cleaner.setSelected('downloads', true);
    const b = store.cleaner.setSelected('temp', false);
    await settle();
    backend.take('settings_get').resolve(settingsReply({ unselected: ['temp'] }));
    await settle();
    expect(backend.pending.filter((p) => p.cmd === 'settings_get')).toHaveLength(0);
    const first = backend.take('settings_set');
    expect(first.args).toEqual([{ version: 1, keep: [], unselected: ['temp'] }]);
    first.resolve(settingsReply({ unselected: ['temp'] }));
    await settle();
    backend.take('settings_get').resolve(settingsReply({ unselected: ['temp'] }));
    await settle();
    backend.take('settings_set').resolve(settingsReply({ unselected: ['temp'] }));
    await Promise.all([a, b]);
  });

  it('a scan without readable settings ticks the defaults', async () => {
    const { backend, store } = setUp();
    const scan = store.cleaner.startScan();
    await settle();
    backend.take('settings_get').reject('Permission denied');
    backend.take('scan_start').resolve(threeAreas);
    await scan;
    expect(store.cleaner.state.value.selection).toEqual({ temp: true, chrome: true, downloads: false });
    expect(store.settings.error.value).toBe('Permission denied');
  });

  it('deleting for good asks first, naming files, size and areas; Cancel deletes nothing', async () => {
    const { backend, store } = setUp();
    await scanned(backend, store, threeAreas);
    store.cleaner.dispatch({ type: 'setUseTrash', value: false });
    store.cleaner.leaveOut('temp', { path: '/t/big', name: 'big', is_folder: true, bytes: 1000, files: 10, modified: 0 });

    const cancelled = store.cleaner.requestClean();
    await settle();
    const dialog = store.dialogs.queue.value[0];
    expect(dialog).toMatchObject({
      kind: 'confirm',
      message: 'Delete 32 files (4.0 kB) from 2 areas permanently? This cannot be undone.',
      confirmLabel: 'Delete permanently',
      danger: true,
    });
    dialog.settle(false);
    await cancelled;
    expect(backend.log.includes('clean_categories')).toBe(false);
    expect(store.cleaner.state.value.phase).toBe('results');

    const agreed = store.cleaner.requestClean();
    await settle();
    store.dialogs.queue.value[0].settle(true);
    await settle();
    const call = backend.take('clean_categories');
    expect(call.args).toEqual([['temp', 'chrome'], false, ['/t/big']]);
    call.resolve([
      { category_id: 'temp', bytes_freed: 2000, files_removed: 20, files_skipped: 0, skipped: noSkips, moved_to_trash: false, cancelled: false },
      { category_id: 'chrome', bytes_freed: 2048, files_removed: 12, files_skipped: 0, skipped: noSkips, moved_to_trash: false, cancelled: false },
    ]);
    await agreed;
    expect(store.cleaner.state.value.phase).toBe('done');
  });

  it('shows the clean as it runs, and Stop asks the back end to stop it', async () => {
    const { backend, store } = setUp();
    await scanned(backend, store, threeAreas);
    const clean = store.cleaner.requestClean();
    await settle();
    expect(backend.log.indexOf('listen clean://progress')).toBeLessThan(backend.log.indexOf('clean_categories'));
    backend.emit('clean://progress', { category_id: 'temp', files_done: 5, files_total: 30, bytes_done: 500 });
    expect(store.cleaner.state.value).toMatchObject({ cleaningId: 'temp', cleanProgress: { temp: { files_done: 5 } } });

    const stop = store.cleaner.stop();
    expect(store.cleaner.state.value.stopping).toBe(true);
    backend.take('clean_cancel').resolve(null);
    await stop;
    const results: CleanResult[] = [
      { category_id: 'temp', bytes_freed: 500, files_removed: 5, files_skipped: 0, skipped: noSkips, moved_to_trash: true, cancelled: true },
      { category_id: 'chrome', bytes_freed: 0, files_removed: 0, files_skipped: 0, skipped: noSkips, moved_to_trash: true, cancelled: true },
    ];
    backend.take('clean_categories').resolve(results);
    await clean;
    expect(store.cleaner.state.value).toMatchObject({ phase: 'done', cleanResults: results, stopping: false });
    // Events after the answer change nothing.
    const before = store.cleaner.state.value;
    backend.emit('clean://progress', { category_id: 'chrome', files_done: 1, files_total: 1, bytes_done: 1 });
    expect(store.cleaner.state.value).toBe(before);
  });

  it('Stop during a scan asks the back end to stop the scan', async () => {
    const { backend, store } = setUp();
    const scan = store.cleaner.startScan();
    await settle();
    void store.cleaner.stop();
    backend.take('scan_cancel').resolve(null);
    backend.take('settings_get').resolve(settingsReply({}));
    backend.take('scan_start').resolve({ ...threeAreas, cancelled: true });
    await scan;
    expect(store.cleaner.state.value).toMatchObject({ phase: 'results', stopping: false, summary: { cancelled: true } });
  });

  it('"Always keep" writes the path to the keep list and takes it out of this clean', async () => {
    const { backend, store } = setUp();
    await scanned(backend, store, threeAreas, { keep: ['/elsewhere'] });
    const kept = store.cleaner.keepForGood('chrome', { path: '/c/profile/a.bin', name: 'a.bin', is_folder: false, bytes: 48, files: 1, modified: 0 });
    await settle();
    backend.take('settings_get').resolve(settingsReply({ keep: ['/elsewhere'] }));
    await settle();
    const write = backend.take('settings_set');
    expect(write.args).toEqual([{ version: 1, keep: ['/elsewhere', '/c/profile/a.bin'], unselected: [] }]);
    // Not counted out before the keep list holds it.
    expect(store.cleaner.state.value.leftOut).toEqual({});
    write.resolve(settingsReply({ keep: ['/elsewhere', '/c/profile/a.bin'] }));
    expect(await kept).toBe(true);
    expect(store.cleaner.state.value.leftOut.chrome).toEqual([{ path: '/c/profile/a.bin', bytes: 48, files: 1, kept: true }]);

    // A refused write leaves the clean as it was.
    const refused = store.cleaner.keepForGood('chrome', { path: '/c/b', name: 'b', is_folder: false, bytes: 1, files: 1, modified: 0 });
    await settle();
    backend.take('settings_get').resolve(settingsReply({}));
    await settle();
    backend.take('settings_set').reject('The settings folder cannot be written');
    expect(await refused).toBe(false);
    expect(store.cleaner.state.value.leftOut.chrome).toHaveLength(1);
    expect(store.settings.error.value).toBe('The settings folder cannot be written');
  });

  it('Undo puts back the last Trash clean, shows what came back, and measures its areas again', async () => {
    const { backend, store, stored } = setUp();
    await scanned(backend, store, summary(5));
    const clean = store.cleaner.requestClean();
    await settle();
    backend.take('clean_categories').resolve([
      { category_id: 'temp', bytes_freed: 5, files_removed: 1, files_skipped: 0, skipped: noSkips, moved_to_trash: true, cancelled: false },
    ]);
    await clean;
    const undo = store.cleaner.undo();
    expect(store.cleaner.state.value.undo).toEqual({ kind: 'running' });
    const result = { restored: 1, bytes: 5, already_gone: 0, conflicts: [], passed_over: 0 };
    backend.take('restore_last_clean').resolve(result);
    await settle();
    expect(store.cleaner.state.value.undo).toEqual({ kind: 'done', result });
    // The dashboard's figure for the area is out of date until it is measured again.
    expect(stored.stale).toEqual([['temp']]);
    expect(store.cleaner.rescanning.value).toBe(true);
    const rescan = backend.take('scan_start');
    expect(rescan.args).toEqual([['temp']]);
    const again = summary(5);
    rescan.resolve(again);
    await undo;
    expect(stored.rescans).toEqual([again]);
    expect(store.cleaner.rescanning.value).toBe(false);
    // Once is all: a second press does nothing.
    await store.cleaner.undo();
    expect(backend.log.filter((c) => c === 'restore_last_clean')).toHaveLength(1);
  });
});

describe('review', () => {
  const row = (name: string, bytes: number) => ({ path: `/t/${name}`, name, is_folder: false, bytes, files: 1, modified: 0 });

  it('reads a folder a page at a time until all its rows are there', async () => {
    const { backend, store } = setUp();
    const open = store.review.open('temp');
    const first = backend.take('category_files');
    expect(first.args).toEqual(['temp', '', 0, 100]);
    first.resolve({ total_files: 3, total_bytes: 60, entries: [row('a', 30), row('b', 20)], total_entries: 3 });
    await open;
    expect(store.review.state.value).toMatchObject({ id: 'temp', complete: false, totalBytes: 60, entries: [row('a', 30), row('b', 20)] });

    const more = store.review.loadMore();
    // One page at a time.
    await store.review.loadMore();
    const second = backend.take('category_files');
    expect(second.args).toEqual(['temp', '', 2, 100]);
    expect(backend.pending.filter((p) => p.cmd === 'category_files')).toHaveLength(0);
    second.resolve({ total_files: 3, total_bytes: 60, entries: [row('c', 10)], total_entries: 3 });
    await more;
    expect(store.review.state.value.entries.map((e) => e.name)).toEqual(['a', 'b', 'c']);
    expect(store.review.state.value.complete).toBe(true);
    await store.review.loadMore();
    expect(backend.log.filter((c) => c === 'category_files')).toHaveLength(2);
  });

  it('a page of a folder the user has left is dropped', async () => {
    const { backend, store } = setUp();
    void store.review.open('temp');
    const old = backend.take('category_files');
    const inner = store.review.open('temp', '/t/sub');
    const current = backend.take('category_files');
    expect(current.args).toEqual(['temp', '/t/sub', 0, 100]);
    old.resolve({ total_files: 1, total_bytes: 1, entries: [row('old', 1)], total_entries: 1 });
    current.resolve({ total_files: 1, total_bytes: 5, entries: [row('sub/x', 5)], total_entries: 1 });
    await inner;
    await settle();
    expect(store.review.state.value.entries.map((e) => e.name)).toEqual(['sub/x']);
    expect(store.review.state.value.folder).toBe('/t/sub');
  });

  it('a failed page says why and can be asked again', async () => {
    const { backend, store } = setUp();
    const open = store.review.open('temp', '/t/gone');
    backend.take('category_files').reject('This folder is not part of the category');
    await open;
    expect(store.review.state.value).toMatchObject({ error: 'This folder is not part of the category', loading: false, complete: false });
  });

  it.each<[string, string[], string, [string, string][]]>([
    ['the category itself', ['/t'], '', []],
    ['a root', ['/t'], '/t', [['/t', '/t']]],
    ['deeper, below the longest root that holds it', ['/h/.cache', '/h/.cache/x'], '/h/.cache/x/a/b', [['/h/.cache/x', '/h/.cache/x'], ['a', '/h/.cache/x/a'], ['b', '/h/.cache/x/a/b']]],
    ['Windows paths', ['C:\\T'], 'C:\\T\\a', [['C:\\T', 'C:\\T'], ['a', 'C:\\T\\a']]],
  ])('breadcrumb: %s', (_, roots, folder, crumbs) => {
    expect(breadcrumb(roots, folder).map((c) => [c.label, c.folder])).toEqual(crumbs);
  });
});

describe('dialogs', () => {
  it('shows one at a time, in the order asked, and answers each', async () => {
    const { store } = setUp();
    const a = store.dialogs.confirm('first?');
    const b = store.dialogs.alert('second');
    expect(store.dialogs.queue.value.map((d) => d.message)).toEqual(['first?', 'second']);
    store.dialogs.queue.value[0].settle(false);
    expect(await a).toBe(false);
    expect(store.dialogs.queue.value.map((d) => d.message)).toEqual(['second']);
    store.dialogs.queue.value[0].settle(true);
    await b;
    expect(store.dialogs.queue.value).toEqual([]);
  });
});
