import { describe, expect, it } from 'vitest';
import type { SpaceChild, SpaceListing } from '../api/types';
import { arcPath, changeSentence, changeText, dayText, filesText, folderLabel, foldersToOpen, MIN_ANGLE, segments, shareText, sortChildren, treemapTiles } from './space';

let next = 1;
const file = (name: string, allocated: number): SpaceChild => ({
  node: next++,
  name,
  is_folder: false,
  bytes: allocated,
  allocated,
  files: 1,
  folders: 0,
  path: `/m/${name}`,
  change: '',
  before: 0,
});
const folder = (name: string, allocated: number, files = 3): SpaceChild => ({ ...file(name, allocated), is_folder: true, files, folders: 1 });
const listingOf = (node: number, allocated: number, children: SpaceChild[]): SpaceListing => ({
  node,
  path: '/m',
  bytes: allocated,
  allocated,
  files: children.length,
  folders: 0,
  children,
  more: 0,
  since: 0,
  gone: [],
});

describe('segments', () => {
  it('gives each child of the folder an angle in proportion to its size', () => {
    const a = folder('a', 600);
    const b = file('b', 300);
    const c = file('c', 100);
    const rings = segments(listingOf(0, 1000, [a, b, c]), new Map());
    expect(rings.map((s) => [s.child.name, s.depth])).toEqual([
      ['a', 1],
      ['b', 1],
      ['c', 1],
    ]);
    const sweep = (name: string) => {
      const s = rings.find((r) => r.child.name === name)!;
      return s.end - s.start;
    };
    expect(sweep('a') / (2 * Math.PI)).toBeCloseTo(0.6, 6);
    expect(sweep('b') / (2 * Math.PI)).toBeCloseTo(0.3, 6);
    expect(sweep('c') / (2 * Math.PI)).toBeCloseTo(0.1, 6);
    // Colours follow the first ring's order.
    expect(rings.map((s) => s.colour)).toEqual([0, 1, 2]);
  });

  it('leaves the folder\u2019s own part undrawn and puts grandchildren inside their parent\u2019s angle', () => {
    const a = folder('a', 500);
    const inner1 = file('x', 300);
    const inner2 = file('y', 100);
    const listings = new Map([[a.node, listingOf(a.node, 500, [inner1, inner2])]]);
    const rings = segments(listingOf(0, 1000, [a, file('b', 400)]), listings);
    const seg = (name: string) => rings.find((r) => r.child.name === name)!;
    // 100 bytes of the folder are its own: not covered by any segment of the first ring.
    expect((seg('a').end - seg('a').start + seg('b').end - seg('b').start) / (2 * Math.PI)).toBeCloseTo(0.9, 6);
    expect(seg('x').depth).toBe(2);
    expect(seg('x').start).toBeGreaterThanOrEqual(seg('a').start - 1e-9);
    expect(seg('y').end).toBeLessThanOrEqual(seg('a').end + 1e-9);
    expect((seg('x').end - seg('x').start) / (2 * Math.PI)).toBeCloseTo(0.3, 6);
    // The grandchildren take their first-ring ancestor's colour.
    expect(seg('x').colour).toBe(seg('a').colour);
  });

  it('drops segments too thin to see, and draws nothing for an empty folder', () => {
    const big = file('big', 10_000_000);
    const speck = file('speck', 1);
    const rings = segments(listingOf(0, 10_000_001, [big, speck]), new Map());
    expect(rings.map((s) => s.child.name)).toEqual(['big']);
    expect(rings[0].end - rings[0].start).toBeGreaterThan(MIN_ANGLE);
    expect(segments(listingOf(0, 0, []), new Map())).toEqual([]);
  });
});

describe('foldersToOpen', () => {
  it('opens only folders with something in them and at least a hundredth of the whole', () => {
    const large = folder('large', 500);
    const tiny = folder('tiny', 5);
    const empty = { ...folder('empty', 400), files: 0, folders: 0 };
    const f = file('f', 91);
    expect(foldersToOpen(listingOf(0, 1000, [large, empty, f, tiny])).map((c) => c.name)).toEqual(['large']);
  });
});

describe('arcPath', () => {
  it('draws a quarter ring with its four corners at the right places', () => {
    const d = arcPath(0, Math.PI / 2, 10, 20);
    expect(d).toBe('M 0.00 -20.00 A 20 20 0 0 1 20.00 -0.00 L 10.00 -0.00 A 10 10 0 0 0 0.00 -10.00 Z');
  });
  it('uses the large arc past half a turn, and two halves for a whole ring', () => {
    expect(arcPath(0, 1.5 * Math.PI, 10, 20)).toContain('A 20 20 0 1 1');
    const whole = arcPath(0, 2 * Math.PI, 10, 20);
    expect(whole.match(/A 20 20/g)).toHaveLength(2);
    expect(whole.match(/A 10 10/g)).toHaveLength(2);
  });
});

describe('texts', () => {
  it.each([
    [50, 200, '25%'],
    [1, 3, '33.3%'],
    [1, 100_000, '<0.1%'],
    [0, 100, '0%'],
    [5, 0, '0%'],
    [999_999, 1_000_000, '100%'],
  ])('share of %d in %d is %s', (part, whole, text) => {
    expect(shareText(part, whole)).toBe(text);
  });

  it('counts files of folders and calls a file a file', () => {
    expect(filesText({ is_folder: true, files: 1234 })).toBe('1,234 files');
    expect(filesText({ is_folder: true, files: 1 })).toBe('1 file');
    expect(filesText({ is_folder: false, files: 1 })).toBe('file');
  });

  it.each([
    ['/home/ana', 'ana'],
    ['/home/ana/', 'ana'],
    ['C:\\Users\\Ana', 'Ana'],
    ['/', '/'],
  ])('names %s %s', (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});

describe('what grew', () => {
  const was = (name: string, allocated: number, change: SpaceChild['change'], before: number): SpaceChild => ({ ...folder(name, allocated), change, before });
  it('writes the change since the last map', () => {
    const cases: [SpaceChild, string][] = [
      [was('a', 3_100_000, 'grown', 1_000_000), '+2.1 MB'],
      [was('b', 700_000, 'shrunk', 1_000_000), '−300 kB'],
      [was('c', 5_000, 'same', 5_000), 'no change'],
      [was('d', 2_000_000, 'new', 0), 'new'],
      [was('e', 2_000_000, '', 0), ''],
    ];
    for (const [child, text] of cases) expect(changeText(child)).toBe(text);
    const dec3 = new Date(2026, 11, 3, 12).getTime();
    const now = new Date(2026, 11, 20).getTime();
    expect(dayText(dec3, now)).toBe('3 Dec');
    expect(dayText(dec3, new Date(2027, 0, 4).getTime())).toBe('3 Dec 2026');
    expect(changeSentence(cases[0][0], dec3, now)).toBe('+2.1 MB since 3 Dec');
    expect(changeSentence(cases[3][0], dec3, now)).toBe('new since 3 Dec');
    expect(changeSentence(cases[4][0], dec3, now)).toBe('');
  });

  it('sorts by growth, what shrank after, what is not known last', () => {
    const rows = [was('unknown', 9_000, '', 0), was('shrank', 10, 'shrunk', 500), was('grew', 900, 'grown', 100), was('new', 300, 'new', 0)];
    expect(sortChildren(rows, 'change').map((c) => c.name)).toEqual(['grew', 'new', 'shrank', 'unknown']);
    expect(sortChildren(rows, 'size').map((c) => c.name)).toEqual(rows.map((c) => c.name));
  });
});

describe('treemapTiles', () => {
  it('gives each child an area in proportion to its size, and lays out known folders inside', () => {
    const a = folder('a', 600);
    const b = file('b', 300);
    const c = file('c', 100);
    const inner = listingOf(a.node, 600, [file('a1', 400), file('a2', 200)]);
    const tiles = treemapTiles(listingOf(0, 1000, [a, b, c]), new Map([[a.node, inner]]), 100, 100);
    const area = (name: string) => {
      const t = tiles.find((x) => x.child.name === name)!;
      return (t.x1 - t.x0) * (t.y1 - t.y0);
    };
    expect(tiles.filter((t) => t.depth === 1).map((t) => t.child.name).sort()).toEqual(['a', 'b', 'c']);
    expect(area('b') / area('c')).toBeCloseTo(3, 0);
    expect(area('a')).toBeGreaterThan(area('b'));
    const a1 = tiles.find((t) => t.child.name === 'a1')!;
    const at = tiles.find((t) => t.child.name === 'a')!;
    expect(a1.depth).toBe(2);
    // Inside its folder's tile, below the folder's name.
    expect(a1.x0).toBeGreaterThanOrEqual(at.x0);
    expect(a1.y0).toBeGreaterThanOrEqual(at.y0 + 16);
    expect(a1.x1).toBeLessThanOrEqual(at.x1);
    expect(a1.colour).toBe(at.colour);
    for (const t of tiles) {
      expect(t.x0).toBeGreaterThanOrEqual(0);
      expect(t.y1).toBeLessThanOrEqual(100);
    }
    expect(treemapTiles(listingOf(0, 0, []), new Map(), 100, 100)).toEqual([]);
  });
});
