import { describe, expect, it } from 'vitest';
import { errorText, formatBytes, formatCount, shortenPath } from './format';

describe('formatBytes', () => {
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
    expect(formatBytes(value)).toBe(expected);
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
