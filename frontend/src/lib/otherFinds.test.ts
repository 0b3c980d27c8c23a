import { describe, expect, it } from 'vitest';
import { findRows, withoutRows } from './otherFinds';

describe('other finds', () => {
  const finds = {
    empty_folders: ['/h/a', '/h/b'],
    empty_files: ['/h/c/empty.txt'],
    broken_links: [{ path: '/h/dead', target: '../gone' }],
    unreadable: 0,
    not_listed: 0,
  };

  it('lists every find once, by kind, links with their targets', () => {
    expect(findRows(finds)).toEqual([
      { kind: 'empty_folder', path: '/h/a', target: '' },
      { kind: 'empty_folder', path: '/h/b', target: '' },
      { kind: 'empty_file', path: '/h/c/empty.txt', target: '' },
      { kind: 'broken_link', path: '/h/dead', target: '../gone' },
    ]);
  });

  it('drops only the rows that went', () => {
    expect(withoutRows(findRows(finds), new Set(['/h/b', '/h/dead'])).map((r) => r.path)).toEqual(['/h/a', '/h/c/empty.txt']);
  });
});
