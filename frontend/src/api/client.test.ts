import { describe, expect, it } from 'vitest';
import { createClient, type BackendClient } from './client';
import { pickTransport, type BridgeEvent, type Transport, UNAVAILABLE } from './transport';

function recorder() {
  const calls: [string, Record<string, unknown>][] = [];
  const transport: Transport = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => {}),
  };
  return { calls, client: createClient(transport) };
}

describe('backend client', () => {
  // The back end matches names and argument keys exactly; a wrong key is a bridge error.
  it.each<[string, (c: BackendClient) => Promise<unknown>, string, Record<string, unknown>]>([
    ['scan', (c) => c.scan(), 'scan_start', {}],
    ['clean', (c) => c.clean(['temp', 'chrome'], false), 'clean_categories', { ids: ['temp', 'chrome'], useTrash: false }],
    ['memory', (c) => c.memory(), 'memory_overview', {}],
    ['startupItems', (c) => c.startupItems(), 'startup_items', {}],
    ['setStartupEnabled', (c) => c.setStartupEnabled('a.desktop', false), 'set_startup_enabled', { id: 'a.desktop', enabled: false }],
    ['fetchApps', (c) => c.fetchApps(), 'fetch_apps', {}],
    ['uninstallApp', (c) => c.uninstallApp('"C:\\x\\u.exe" /S'), 'uninstall_app', { uninstallString: '"C:\\x\\u.exe" /S' }],
    ['uninstallApp with its packages', (c) => c.uninstallApp('pkexec apt-get remove -y vim', ['vim']), 'uninstall_app', { uninstallString: 'pkexec apt-get remove -y vim', packages: ['vim'] }],
    ['uninstallPreview', (c) => c.uninstallPreview('x'), 'uninstall_preview', { uninstallString: 'x' }],
    ['uninstallPreview of a listed application', (c) => c.uninstallPreview('x', '{A}'), 'uninstall_preview', { uninstallString: 'x', id: '{A}' }],
    ['uninstallApp of a listed application', (c) => c.uninstallApp('x', undefined, '{A}'), 'uninstall_app', { uninstallString: 'x', id: '{A}' }],
    ['uninstallApp with its packages and id', (c) => c.uninstallApp('pkexec apt-get remove -y vim', ['vim'], 'vim'), 'uninstall_app', { uninstallString: 'pkexec apt-get remove -y vim', packages: ['vim'], id: 'vim' }],
    ['scanRegistry', (c) => c.scanRegistry(), 'scan_registry', {}],
    ['fixRegistryIssue', (c) => c.fixRegistryIssue('Run\\x'), 'fix_registry_issue', { keyPath: 'Run\\x' }],
    ['restoreRegistryIssue', (c) => c.restoreRegistryIssue('Run\\x'), 'restore_registry_issue', { keyPath: 'Run\\x' }],
    ['findDuplicates', (c) => c.findDuplicates(' /home '), 'find_duplicates', { dir: ' /home ' }],
    ['findDuplicates with caches', (c) => c.findDuplicates('/home', true), 'find_duplicates', { dir: '/home', includeCaches: true }],
    ['shredFile', (c) => c.shredFile('/tmp/a'), 'shred_file', { path: '/tmp/a' }],
    ['shredCheck', (c) => c.shredCheck('/tmp/a'), 'shred_check', { path: '/tmp/a' }],
    ['appInfo', (c) => c.appInfo(), 'app_info', {}],
    ['installInfo', (c) => c.installInfo(), 'install_info', {}],
    ['systemOverview', (c) => c.systemOverview(), 'system_overview', {}],
    ['systemScan', (c) => c.systemScan(), 'system_scan', {}],
    ['systemScan elevated', (c) => c.systemScan(true), 'system_scan', { elevated: true }],
    ['systemClean', (c) => c.systemClean(['journal', 'apt_cache']), 'system_clean', { ids: ['journal', 'apt_cache'] }],
  ])('%s', async (_, op, cmd, args) => {
    const { calls, client } = recorder();
    await op(client);
    expect(calls).toEqual([[cmd, args]]);
  });

  it('passes only the payload of progress events to the callback', async () => {
    let deliver: (e: BridgeEvent) => void = () => {};
    let listenedTo = '';
    const client = createClient({
      invoke: () => Promise.resolve(null),
      listen: (event, cb) => {
        listenedTo = event;
        deliver = cb;
        return Promise.resolve(() => {});
      },
    });
    const seen: unknown[] = [];
    await client.onScanProgress((p) => seen.push(p));
    deliver({ event: 'scan://progress', payload: { done: 1 } });
    expect(listenedTo).toBe('scan://progress');
    expect(seen).toEqual([{ done: 1 }]);
  });
});

describe('pickTransport', () => {
  it('fails every call with a text when the window has no bridge', async () => {
    const t = pickTransport({});
    await expect(t.invoke('app_info', {})).rejects.toBe(UNAVAILABLE);
    await expect(t.listen('scan://progress', () => {})).rejects.toBe(UNAVAILABLE);
  });

  it('hands the bridge plain JSON and passes its rejection through unchanged', async () => {
    const sent: unknown[] = [];
    const error = { kind: 'not_found', message: 'Not found: x' };
    const t = pickTransport({
      __KLARIX_BRIDGE__: {
        invoke: (_cmd, args) => {
          sent.push(args);
          return Promise.reject(error);
        },
        listen: () => Promise.resolve(() => {}),
      },
    });
    await expect(t.invoke('clean_categories', { ids: ['x'], useTrash: true, extra: undefined })).rejects.toBe(error);
    expect(sent).toEqual([{ ids: ['x'], useTrash: true }]);
    expect(Object.keys(sent[0] as object)).toEqual(['ids', 'useTrash']);
  });
});
