import { describe, expect, it } from 'vitest';
import type { ListedEntry } from '../api/types';
import { reviewRows } from './reviewRows';

const entry = (name: string, bytes: number, modified: number, is_folder = false): ListedEntry => ({
  path: `/d/${name}`,
  name,
  is_folder,
  bytes,
  files: 1,
  modified,
});
// As the back end sends a page: folders first, each largest first.
const page = [
  entry('builds', 900, 50, true),
  entry('Archive', 100, 300, true),
  entry('setup-10.exe', 800, 100),
  entry('setup-9.exe', 500, 400),
  entry('notes.txt', 500, 200),
  entry('Photo.JPG', 20, 900),
];
const names = (rows: ListedEntry[]) => rows.map((r) => r.name);

describe('reviewRows', () => {
  it.each([
    ['size', ['builds', 'Archive', 'setup-10.exe', 'setup-9.exe', 'notes.txt', 'Photo.JPG']],
    ['name', ['Archive', 'builds', 'notes.txt', 'Photo.JPG', 'setup-9.exe', 'setup-10.exe']],
    ['date', ['Archive', 'builds', 'Photo.JPG', 'setup-9.exe', 'notes.txt', 'setup-10.exe']],
  ] as const)('orders by %s, folders first', (order, expected) => {
    expect(names(reviewRows(page, order, ''))).toEqual(expected);
  });

  it.each([
    ['setup', ['setup-10.exe', 'setup-9.exe']],
    ['  PHOTO ', ['Photo.JPG']],
    ['ar', ['Archive']],
    ['zzz', []],
  ])('filters by "%s", ignoring case and spaces around', (filter, expected) => {
    expect(names(reviewRows(page, 'size', filter))).toEqual(expected);
  });

  it('leaves the list it was given as it was', () => {
    const before = names(page);
    reviewRows(page, 'name', 'e');
    expect(names(page)).toEqual(before);
  });
});
