import { describe, expect, it } from 'vitest';
import type { DuplicateGroup } from '../api/types';
import {
  emptiedGroups,
  insideFolder,
  KEEP_RULES,
  keeperIndex,
  removable,
  looksLikeImage,
  selectAllButOne,
  selectAllButOneEverywhere,
  selectedBytes,
  toggleCopy,
  withoutPaths,
  type KeepRule,
} from './duplicates';

const group = (files: string[], modified: number[], size = 100): DuplicateGroup => ({ hash: files.join('|'), size, files, modified });

// Three copies: the middle one is the oldest, the last the newest, the first has the shortest path.
const photos = group(['/p/a.jpg', '/home/jo/old/a.jpg', '/home/jo/new/copies/a.jpg'], [2000, 1000, 3000], 500);
// Equal times and equal lengths: the first listed wins every tie.
const ties = group(['/x/1.bin', '/y/1.bin'], [7, 7], 40);

describe('keep rules', () => {
  it.each<[KeepRule, DuplicateGroup, number]>([
    ['oldest', photos, 1],
    ['newest', photos, 2],
    ['shortest', photos, 0],
    ['oldest', ties, 0],
    ['newest', ties, 0],
    ['shortest', ties, 0],
    // Without write times the time rules keep the first copy.
    ['oldest', { hash: 'h', size: 1, files: ['/b', '/a'], modified: [] }, 0],
  ])('%s keeps the right copy', (rule, g, keep) => {
    expect(keeperIndex(g, rule)).toBe(keep);
    const selected = selectAllButOne(new Set(), g, rule);
    expect([...selected].sort()).toEqual(g.files.filter((_, i) => i !== keep).sort());
    expect(emptiedGroups([g], selected)).toEqual([]);
  });

  it('applies a rule to every set and leaves one copy of each', () => {
    for (const rule of ['oldest', 'newest', 'shortest'] as KeepRule[]) {
      const selected = selectAllButOneEverywhere([photos, ties], rule);
      expect(selected.size).toBe(3);
      expect(emptiedGroups([photos, ties], selected)).toEqual([]);
      expect(selectedBytes([photos, ties], selected)).toBe(2 * 500 + 40);
    }
  });

  it('replaces an earlier choice within the set and keeps the other sets as they were', () => {
    let selected = new Set(['/x/1.bin', '/p/a.jpg']);
    selected = selectAllButOne(selected, photos, 'newest');
    expect([...selected].sort()).toEqual(['/home/jo/old/a.jpg', '/p/a.jpg', '/x/1.bin']);
  });
});

describe('ticks', () => {
  it('never ticks the last copy of a set', () => {
    let { selected, refused } = toggleCopy([photos], new Set(), photos.files[0]);
    expect(refused).toBe(false);
    ({ selected, refused } = toggleCopy([photos], selected, photos.files[1]));
    expect(refused).toBe(false);
    const last = toggleCopy([photos], selected, photos.files[2]);
    expect(last.refused).toBe(true);
    expect([...last.selected].sort()).toEqual([photos.files[0], photos.files[1]].sort());
    // Unticking is always allowed.
    const un = toggleCopy([photos], last.selected, photos.files[0]);
    expect(un.refused).toBe(false);
    expect([...un.selected]).toEqual([photos.files[1]]);
  });

  it('counts what the ticked copies free, and reports sets that would go entirely', () => {
    const all = new Set([...ties.files, photos.files[0]]);
    expect(selectedBytes([photos, ties], all)).toBe(40 + 40 + 500);
    expect(emptiedGroups([photos, ties], all)).toEqual([ties]);
    // Paths outside every set count nothing.
    expect(selectedBytes([photos], new Set(['/elsewhere']))).toBe(0);
  });
});

describe('after a move', () => {
  it('drops the moved copies with their times, and sets left with one copy', () => {
    const after = withoutPaths([photos, ties], new Set([photos.files[1], ties.files[0]]));
    expect(after).toEqual([{ ...photos, files: [photos.files[0], photos.files[2]], modified: [2000, 3000] }]);
  });
});

describe('thumbnails', () => {
  it.each([
    ['/a/b.JPG', true],
    ['/a/b.jpeg', true],
    ['/a/b.png', true],
    ['/a/b.webp', true],
    ['/a/b.txt', false],
    ['/a/jpg', false],
    ['/a/b.jpg.bak', false],
  ])('%s is a picture: %s', (path, image) => {
    expect(looksLikeImage(path)).toBe(image);
  });
});

describe('originals', () => {
  // Copies 1 and 3 lie in folders of originals; 0 is the oldest, 2 the newest, 0 the shortest.
  const mixed: DuplicateGroup = {
    hash: 'm',
    size: 10,
    files: ['/a/x', '/photos/orig/x', '/b/c/x', '/backup/x'],
    modified: [1, 5, 9, 3],
    original: [false, true, false, true],
  };
  const allOriginal: DuplicateGroup = { hash: 'o', size: 10, files: ['/photos/orig/y', '/backup/y'], modified: [1, 2], original: [true, true] };
  const rules = KEEP_RULES.map(({ rule }) => rule);

  it.each(rules)('%s never ticks a copy in the originals and ticks every other', (rule) => {
    const selected = selectAllButOne(new Set(), mixed, rule, ['/backup', '/photos/orig']);
    expect([...selected].sort()).toEqual(['/a/x', '/b/c/x']);
    expect(removable(mixed)).toBe(true);
    expect(selectAllButOneEverywhere([mixed, allOriginal], rule).has('/photos/orig/y')).toBe(false);
  });

  it.each(rules)('%s ticks nothing in a set wholly inside the originals', (rule) => {
    expect(removable(allOriginal)).toBe(false);
    expect([...selectAllButOne(new Set(['/backup/y']), allOriginal, rule)]).toEqual([]);
  });

  it('keeps, among the originals, the copy in the folder listed first', () => {
    expect(keeperIndex(mixed, 'first_folder', ['/backup', '/photos/orig'])).toBe(3);
    expect(keeperIndex(mixed, 'first_folder', ['/photos/orig', '/backup'])).toBe(1);
    // Without originals in the set: the folder listed first, else the copy listed first.
    const plain = group(['/z/1', '/keep/1', '/y/1'], [1, 2, 3]);
    expect(keeperIndex(plain, 'first_folder', ['/keep'])).toBe(1);
    expect(keeperIndex(plain, 'first_folder', [])).toBe(0);
  });

  it('refuses a tick of a copy in the originals, and keeps the marks through a move', () => {
    const tick = toggleCopy([mixed], new Set(), '/photos/orig/x');
    expect(tick.refused).toBe(true);
    expect(tick.selected.size).toBe(0);
    expect(toggleCopy([mixed], new Set(), '/a/x').refused).toBe(false);
    const after = withoutPaths([mixed], new Set(['/a/x']));
    expect(after[0].original).toEqual([true, false, true]);
  });

  it.each<[string, string, boolean]>([
    ['/photos/orig/x', '/photos/orig', true],
    ['/photos/orig/x', '/photos/orig/', true],
    ['/photos/original/x', '/photos/orig', false],
    ['/photos/orig', '/photos/orig', false],
    ['C:\\Pics\\a.jpg', 'C:\\Pics', true],
  ])('%s inside %s: %s', (path, folder, inside) => {
    expect(insideFolder(path, folder)).toBe(inside);
  });
});
