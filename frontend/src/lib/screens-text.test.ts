import { describe, expect, it } from 'vitest';
import { shortenMiddle, splitPath } from './paths';
import { placeholders, platformOf, registryWords } from './platform';
import { scanStatus, timeAgo } from './timeAgo';

const MIN = 60 * 1000;

describe('timeAgo', () => {
  it.each<[number, string]>([
    [0, 'just now'],
    [-5 * MIN, 'just now'],
    [59 * 1000, 'just now'],
    [MIN, '1 minute ago'],
    [59 * MIN + 59 * 1000, '59 minutes ago'],
    [60 * MIN, '1 hour ago'],
    [5 * 60 * MIN, '5 hours ago'],
    [24 * 60 * MIN, '1 day ago'],
    [49 * 60 * MIN, '2 days ago'],
  ])('%d ms ago reads "%s"', (elapsed, text) => {
    expect(timeAgo(10_000_000_000 - elapsed, 10_000_000_000)).toBe(text);
  });

  it('says when the last scan ran, or that there was none', () => {
    expect(scanStatus(null, 5)).toBe('Not scanned yet');
    expect(scanStatus(0, 3 * MIN)).toBe('Scanned 3 minutes ago');
  });
});

describe('splitPath', () => {
  it.each<[string, string, string]>([
    ['/home/jo/Pictures/a.jpg', 'a.jpg', '/home/jo/Pictures'],
    ['/a.jpg', 'a.jpg', '/'],
    ['C:\\Users\\jo\\a b.jpg', 'a b.jpg', 'C:\\Users\\jo'],
    ['C:\\a.jpg', 'a.jpg', 'C:\\'],
    ['Z:\\tmp/mixed\\x.txt', 'x.txt', 'Z:\\tmp/mixed'],
    ['plain.txt', 'plain.txt', ''],
  ])('%s', (path, name, folder) => {
    expect(splitPath(path)).toEqual({ name, folder });
  });
});

describe('shortenMiddle', () => {
  it.each<[string, number, string]>([
    ['/home/jo', 10, '/home/jo'],
    ['0123456789', 10, '0123456789'],
    ['0123456789A', 10, '01234…789A'],
    ['/home/jo/very/deep/folder/tree/of/photos', 20, '/home/jo/v…of/photos'],
  ])('%s to %d', (text, limit, expected) => {
    const out = shortenMiddle(text, limit);
    expect(out).toBe(expected);
    expect(out.length).toBeLessThanOrEqual(limit);
  });
});

describe('platform words', () => {
  it('names no Windows part on Linux, and keeps the registry words on Windows', () => {
    const linux = registryWords('linux');
    for (const text of Object.values(linux)) expect(text).not.toMatch(/Windows|Registry/);
    expect(linux.modeLabel).toBe('Broken Entries');
    expect(registryWords('windows').modeLabel).toBe('Registry Repair');
    expect(registryWords('windows').cleanTitle).toBe('Registry is Clean & Optimized');
  });

  it('shows example paths of the platform the page runs on', () => {
    expect(placeholders('linux').duplicates).not.toContain('C:\\');
    expect(placeholders('linux').shredder).toMatch(/\(e\.g\. \/home\//);
    expect(placeholders('windows').shredder).toBe('Enter full path (e.g. C:\\Users\\Username\\Documents\\confidential.pdf)');
    expect(platformOf(undefined, 'Mozilla/5.0 (Windows NT 10.0)')).toBe('windows');
    expect(platformOf('linux', 'Mozilla/5.0 (Windows NT 10.0)')).toBe('linux');
  });
});
