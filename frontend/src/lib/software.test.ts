import { describe, expect, it } from 'vitest';
import type { InstalledApp } from '../api/types';
import { publisherLine, visibleApps } from './software';

const app = (id: string, estimated_size: number, publisher = 'P', version = '1'): InstalledApp => ({
  id,
  name: id,
  publisher,
  version,
  install_date: '',
  estimated_size,
  uninstall_string: `remove ${id}`,
});

describe('visibleApps', () => {
  it.each<[string, InstalledApp[], string[]]>([
    ['sorted largest first', [app('a', 10), app('b', 30), app('c', 20)], ['b', 'c', 'a']],
    ['equal sizes keep the order returned', [app('a', 10), app('b', 10), app('c', 20), app('d', 10)], ['c', 'a', 'b', 'd']],
    ['size 0 gets no card', [app('a', 0), app('b', 5), app('c', 0)], ['b']],
    ['every size 0: nothing shown', [app('a', 0), app('b', 0)], []],
    ['empty list', [], []],
  ])('%s', (_, apps, ids) => {
    expect(visibleApps(apps).map((a) => a.id)).toEqual(ids);
  });

  it('leaves the held list untouched', () => {
    const apps = [app('a', 1), app('b', 2)];
    visibleApps(apps);
    expect(apps.map((a) => a.id)).toEqual(['a', 'b']);
  });
});

describe('publisherLine', () => {
  it.each<[string, string, string | undefined, string]>([
    ['publisher and version', 'Acme', '2.1', 'Acme · v2.1'],
    ['no publisher', '', '2.1', 'Verified Publisher · v2.1'],
    ['no version', 'Acme', '', 'Acme · v'],
    ['version missing altogether', 'Acme', undefined, 'Acme · v'],
  ])('%s', (_, publisher, version, line) => {
    expect(publisherLine({ publisher, version: version as string })).toBe(line);
  });
});
