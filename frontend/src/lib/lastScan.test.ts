import { describe, expect, it } from 'vitest';
import type { CategoryScan, CleanResult, ScanSummary } from '../api/types';
import { applyCleanToLastScan, expectedScanBytes, LAST_SCAN_KEY, readLastScan, saveLastScan, scanShare, type LastScan } from './lastScan';
import { memoryStore } from './memoryStore.test-util';

const category = (id: string, bytes: number): CategoryScan => ({
  id,
  name: id,
  description: '',
  group: 'system',
  bytes,
  files: bytes > 0 ? 1 : 0,
  roots: [],
  top_files: [],
  trash_supported: true,
  selected_by_default: true,
  kind: 'files',
});

const summary = (cats: CategoryScan[]): ScanSummary => ({
  categories: cats,
  total_bytes: cats.reduce((s, c) => s + c.bytes, 0),
  total_files: 0,
  duration_ms: 1,
  cancelled: false,
});

const cleaned = (id: string, freed: number): CleanResult => ({
  category_id: id,
  bytes_freed: freed,
  files_removed: 1,
  files_skipped: 0,
  skipped: { in_use: 0, no_trash: 0, denied: 0, changed: 0 },
  moved_to_trash: true,
  cancelled: false,
});

describe('readLastScan', () => {
  it.each<[string, string | undefined]>([
    ['missing key', undefined],
    ['invalid JSON', '{'],
    ['no categories', '{"at":1}'],
    ['no time', '{"categories":{}}'],
    ['not an object', '"x"'],
  ])('%s reads as no scan', (_, text) => {
    expect(readLastScan(memoryStore(text === undefined ? {} : { [LAST_SCAN_KEY]: text }))).toBeNull();
  });

  it('drops entries that are not sizes', () => {
    const store = memoryStore({ [LAST_SCAN_KEY]: '{"at":5,"categories":{"temp":10,"x":"big","y":-1}}' });
    expect(readLastScan(store)).toEqual({ at: 5, categories: { temp: 10 } });
  });
});

describe('saveLastScan', () => {
  it('stores every category of the summary with its bytes and reads back the same', () => {
    const store = memoryStore();
    saveLastScan(summary([category('temp', 300), category('chrome', 0)]), 1234, store);
    expect(readLastScan(store)).toEqual({ at: 1234, categories: { temp: 300, chrome: 0 } });
  });
});

describe('applyCleanToLastScan', () => {
  it.each<[string, number, number, number]>([
    ['freed part of a category', 300, 200, 100],
    ['freed all of it', 300, 300, 0],
    ['freed more than the scan saw', 300, 500, 0],
  ])('%s', (_, found, freed, left) => {
    const store = memoryStore();
    saveLastScan(summary([category('temp', found), category('chrome', 40)]), 1, store);
    applyCleanToLastScan([cleaned('temp', freed)], store);
    expect(readLastScan(store)?.categories).toEqual({ temp: left, chrome: 40 });
  });

  it('does nothing without a stored scan', () => {
    const store = memoryStore();
    expect(applyCleanToLastScan([cleaned('temp', 1)], store)).toBeNull();
    expect(store.data.size).toBe(0);
  });
});

describe('the scan bar against the last scan', () => {
  it.each<[string, LastScan | null, number | null]>([
    ['no stored scan: nothing to measure against', null, null],
    ['a stored scan that found nothing', { at: 1, categories: { temp: 0 } }, null],
    ['the total of every category', { at: 1, categories: { temp: 300, chrome: 700 } }, 1000],
  ])('expects %s', (_, scan, expected) => {
    expect(expectedScanBytes(scan)).toBe(expected);
  });

  it.each<[number, number | null, number | null]>([
    [0, null, null],
    [500, null, null],
    [0, 1000, 0],
    [250, 1000, 0.25],
    // Finding more than the last scan keeps the bar short of its end until the scan answers.
    [1000, 1000, 0.99],
    [5000, 1000, 0.99],
  ])('%s bytes found of %s expected: share %s', (found, expected, share) => {
    expect(scanShare(found, expected)).toBe(share);
  });
});
