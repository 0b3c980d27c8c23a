import { describe, expect, it } from 'vitest';
import { BINARY_UNITS, errorText, formatBytes, formatCount, plural, setUnitsFor, SI_UNITS, sizeUnits, shortenPath } from './format';

describe('formatBytes in base 1024, as Explorer writes them', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Infinity, '0 B'],
    [-Infinity, '0 B'],
    [NaN, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [102399, '100.0 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1024 ** 3, '1.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [2 * 1024 ** 5, '2048 TB'],
    // 1.25 KB is an exact tie and rounds upward.
    [1280, '1.3 KB'],
  ])('%s bytes -> %s', (value, expected) => {
    expect(formatBytes(value, BINARY_UNITS)).toBe(expected);
  });
});

describe('formatBytes in SI units, as GNOME and KDE write them', () => {
  it.each([
    [0, '0 B'],
    [NaN, '0 B'],
    [999, '999 B'],
    [1000, '1.0 kB'],
    [1024, '1.0 kB'],
    [1536, '1.5 kB'],
    [99_949, '99.9 kB'],
    [99_999, '100.0 kB'],
    [100_000, '100 kB'],
    [999_999, '1000 kB'],
    [1_000_000, '1.0 MB'],
    [1_048_576, '1.0 MB'],
    [84_700_000, '84.7 MB'],
    [10 ** 9, '1.0 GB'],
    [10 ** 12, '1.0 TB'],
    [2 * 10 ** 15, '2000 TB'],
    // 1.25 kB is an exact tie and rounds upward.
    [1250, '1.3 kB'],
  ])('%s bytes -> %s', (value, expected) => {
    expect(formatBytes(value, SI_UNITS)).toBe(expected);
  });
});

describe('the platform chooses the units', () => {
  it.each([
    ['linux', '1.5 MB'],
    ['windows', '1.4 MB'],
    [undefined, '1.5 MB'],
  ])('%s', (platform, expected) => {
    const before = sizeUnits();
    setUnitsFor(platform);
    try {
      expect(formatBytes(1_500_000)).toBe(expected);
    } finally {
      setUnitsFor(before === BINARY_UNITS ? 'windows' : 'linux');
    }
  });
});

describe('plural', () => {
  it.each<[number, string, string | undefined, string]>([
    [0, 'file', undefined, '0 files'],
    [1, 'file', undefined, '1 file'],
    [2, 'file', undefined, '2 files'],
    [21_767, 'file', undefined, '21,767 files'],
    [1, 'copy', 'copies', '1 copy'],
    [3, 'copy', 'copies', '3 copies'],
    [1, 'area', undefined, '1 area'],
  ])('%s %s', (count, one, many, expected) => {
    expect(plural(count, one, many)).toBe(expected);
  });
});

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [1234567, '1,234,567'],
  ])('%s -> %s', (value, expected) => {
    expect(formatCount(value)).toBe(expected);
  });
});

describe('shortenPath', () => {
  const path = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');

  it('keeps a path of exactly the limit', () => {
    expect(shortenPath(path(80))).toBe(path(80));
  });

  it.each([
    [81, 80, 55],
    [200, 80, 55],
    [61, 60, 35],
  ])('cuts a path of %s units to %s (24 + … + %s)', (length, limit, tail) => {
    const p = path(length);
    const short = shortenPath(p, limit);
    expect(short).toBe(p.slice(0, 24) + '…' + p.slice(length - tail));
    expect(short.length).toBe(limit);
  });

  it('counts UTF-16 units, not characters', () => {
    const p = '😀'.repeat(41); // 82 units
    expect(shortenPath(p).length).toBe(80);
  });
});

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['error record', { kind: 'not_found', message: 'Not found: x' }, 'Not found: x'],
    ['plain text', 'Target is not a valid file', 'Target is not a valid file'],
    ['bridge text', 'Command foo not found', 'Command foo not found'],
    ['record without kind', { message: 'm' }, '{"message":"m"}'],
    ['null', null, 'null'],
    ['Error object', new Error('boom'), 'boom'],
  ])('%s', (_, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
