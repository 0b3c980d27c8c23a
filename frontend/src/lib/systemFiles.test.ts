import { describe, expect, it } from 'vitest';
import type { SystemItemClean, SystemItemScan } from '../api/types';
import {
  chosenBytes,
  chosenItems,
  confirmText,
  defaultSelection,
  NEEDS_ACCESS_TEXT,
  NOT_AVAILABLE_TEXT,
  resultText,
  sizeText,
  systemFreed,
  UNKNOWN_SIZE_TEXT,
} from './systemFiles';

const item = (id: string, over: Partial<SystemItemScan> = {}): SystemItemScan => ({
  id,
  name: `Item ${id}`,
  description: 'd',
  takes_away: `what ${id} takes`,
  selected_by_default: true,
  available: true,
  by_tool: false,
  size: 'measured',
  bytes: 1024,
  files: 1,
  note: '',
  ...over,
});

const result = (id: string, over: Partial<SystemItemClean> = {}): SystemItemClean => ({
  id,
  available: true,
  bytes_freed: 2048,
  files_removed: 2,
  files_skipped: 0,
  skipped: { in_use: 0, denied: 0, changed: 0 },
  errors: [],
  ...over,
});

describe('sizeText', () => {
  it.each<[string, Partial<SystemItemScan>, string]>([
    ['measured', {}, '1.0 kB'],
    ['an estimate names its source', { note: "DISM's estimate" }, "1.0 kB (DISM's estimate)"],
    ['unreadable without the administrator', { size: 'needs_access', bytes: 0 }, NEEDS_ACCESS_TEXT],
    ['known only to its tool', { size: 'unknown', bytes: 0 }, UNKNOWN_SIZE_TEXT],
  ])('%s', (_, over, text) => expect(sizeText(item('a', over))).toBe(text));
});

describe('selection', () => {
  const items = [
    item('a'),
    item('b', { selected_by_default: false }),
    item('c', { available: false }),
    item('d', { size: 'needs_access', bytes: 0 }),
  ];

  it('ticks offered items by their default and never one that is not available', () => {
    expect(defaultSelection(items)).toEqual({ a: true, b: false, d: true });
  });

  it('chooses only offered, ticked items, and sums what is known of them', () => {
    const selection = { a: true, b: true, c: true, d: true };
    expect(chosenItems(items, selection).map((i) => i.id)).toEqual(['a', 'b', 'd']);
    expect(chosenBytes(items, selection)).toBe(2048);
  });
});

describe('confirmText', () => {
  it('names each item and what it takes away, and says it cannot go to the Trash', () => {
    const text = confirmText([item('a'), item('b')]);
    expect(text).toContain('Item a: 1.0 kB. Takes away: what a takes');
    expect(text).toContain('Item b');
    expect(text).toContain('cannot go to the Trash');
    expect(text).toContain("administrator's permission");
  });
});

describe('resultText', () => {
  it.each<[string, Partial<SystemItemClean>, string]>([
    ['freed', {}, '2.0 kB freed'],
    ['not available', { available: false, bytes_freed: 0 }, NOT_AVAILABLE_TEXT],
    ['nothing freed and an error', { bytes_freed: 0, errors: ['apt-get ended with status 100'] }, 'Nothing freed'],
    ['nothing to free', { bytes_freed: 0 }, '0 B freed'],
    [
      'skipped by reason',
      { skipped: { in_use: 1, denied: 2, changed: 3 }, files_skipped: 6 },
      '2.0 kB freed · 1 in use, left in place · 2 refused by the system · 3 changed meanwhile, left in place',
    ],
  ])('%s', (_, over, text) => expect(resultText(result('a', over))).toBe(text));

  it('adds up what every item freed', () => {
    expect(systemFreed([result('a'), result('b', { bytes_freed: 10, files_removed: 1 })])).toEqual({ bytes: 2058, files: 3 });
  });
});
