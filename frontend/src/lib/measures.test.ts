import { describe, expect, it } from 'vitest';
import { isUnderPressure, shareOfLargest, usedPercent } from './measures';

describe('usedPercent', () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [0, 100, 0],
    [85, 100, 85],
    [855, 1000, 86], // a half rounds upward
    [854, 1000, 85],
    [1, 3, 33],
    [2, 3, 67],
    [100, 100, 100],
    [13_958_643_712, 17_179_869_184, 81],
  ])('%s of %s -> %s percent', (used, total, pct) => {
    expect(usedPercent(used, total)).toBe(pct);
  });
});

describe('memory pressure threshold', () => {
  it.each([
    [85, false],
    [86, true],
    [0, false],
    [100, true],
  ])('%s percent -> under pressure: %s', (pct, warn) => {
    expect(isUnderPressure(pct)).toBe(warn);
  });
});

describe('shareOfLargest', () => {
  it.each([
    [400, 400, 100],
    [100, 400, 25],
    [0, 400, 0],
    [5, 0, 0],
  ])('%s of largest %s -> %s percent', (bytes, largest, pct) => {
    expect(shareOfLargest(bytes, largest)).toBe(pct);
  });
});
