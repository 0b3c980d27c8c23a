import { describe, expect, it } from 'vitest';
import type { SystemOverview } from '../api/types';
import { diskFigures, GAUGE_ARC_LENGTH, gaugeOffset, pcStatus, recommendations } from './dashboard';

const overview = (total: number, free: number, reserved = 0): SystemOverview => ({
  disk_root: '/',
  disk_total_bytes: total,
  disk_free_bytes: free,
  disk_used_bytes: Math.max(0, total - free - reserved),
  disk_reserved_bytes: reserved,
  cpu_percent: 12,
  battery_percent: null,
  on_battery: false,
});

describe('pcStatus', () => {
  it.each<[string, SystemOverview | null, number | null, string | null]>([
    ['plenty of disk, memory fine', overview(1000, 500), 50, 'Good'],
    ['exactly 10 % free', overview(1000, 100), 85, 'Good'],
    ['just under 10 % free', overview(1000, 99), 50, 'Needs attention'],
    ['memory above 85 %', overview(1000, 500), 86, 'Needs attention'],
    ['disk unknown', null, 50, null],
    ['memory unknown', overview(1000, 500), null, null],
    ['no disk size', overview(0, 0), 50, null],
  ])('%s', (_, o, mem, status) => {
    expect(pcStatus(o, mem)).toBe(status);
  });
});

describe('diskFigures', () => {
  it.each([
    [1000, 250, 750, 75],
    [1000, 0, 1000, 100],
    [1000, 1000, 0, 0],
    [1000, 1005, 0, 0], // free space reported above total never gives negative use
  ])('total %s free %s -> used %s (%s percent)', (total, free, used, pct) => {
    expect(diskFigures(overview(total, free))).toMatchObject({ usedBytes: used, usedPercent: pct });
  });

  it.each([
    // 270 GB drive, 81 GB available, 168 GB reserved: 21 GB used, as df says, and the reserve apart.
    [270_000, 81_000, 168_000, 21_000, 8, 168_000],
    // A reserve under 1 % of the drive is not worth a line of its own.
    [100_000, 50_000, 900, 49_100, 49, null],
    [100_000, 50_000, 1_000, 49_000, 49, 1_000],
  ])('total %s free %s reserved %s -> used %s (%s percent), reserve shown %s', (total, free, reserved, used, pct, shown) => {
    expect(diskFigures(overview(total, free, reserved))).toEqual({
      usedBytes: used,
      freeBytes: free,
      totalBytes: total,
      usedPercent: pct,
      reservedBytes: shown,
    });
  });
});

describe('recommendations', () => {
  it('is absent without a stored scan', () => {
    expect(recommendations(null)).toBeNull();
  });

  it('sums the rows from their categories and the total over all of them', () => {
    const r = recommendations({
      at: 1,
      categories: { crash_dumps: 10, shader_cache: 5, temp: 7, chrome: 1, edge: 2, brave: 3, firefox: 4, downloads: 100 },
    });
    expect(r).toEqual({ rows: { system: 15, temp: 7, browsers: 10 }, total: 132 });
  });

  it('counts categories missing from the scan as 0', () => {
    expect(recommendations({ at: 1, categories: { temp: 3 } })?.rows).toEqual({ system: 0, temp: 3, browsers: 0 });
  });
});

describe('gaugeOffset', () => {
  it.each([
    [0, GAUGE_ARC_LENGTH],
    [100, 0],
    [50, GAUGE_ARC_LENGTH / 2],
    [150, 0],
  ])('%s percent -> %s', (pct, offset) => {
    expect(gaugeOffset(pct)).toBeCloseTo(offset, 6);
  });
});
