// Figures of the dashboard, all derived from what the back end measured on this machine or
// from the last scan kept in page storage.
import type { SystemOverview } from '../api/types';
import type { LastScan } from './lastScan';
import { isUnderPressure, usedPercent } from './measures';

export interface DiskFigures {
  usedBytes: number;
  freeBytes: number;
  totalBytes: number;
  usedPercent: number;
}

export function diskFigures(o: SystemOverview): DiskFigures {
  const usedBytes = Math.max(0, o.disk_total_bytes - o.disk_free_bytes);
  return {
    usedBytes,
    freeBytes: o.disk_free_bytes,
    totalBytes: o.disk_total_bytes,
    usedPercent: usedPercent(usedBytes, o.disk_total_bytes),
  };
}

/** Below this share of free space on the system drive the PC needs attention. */
export const MIN_FREE_DISK_PERCENT = 10;

/**
 * "Good" when at least 10 % of the system drive is free and memory use is at most 85 %;
 * null while either figure is unknown, so nothing is claimed without a measurement.
 */
export function pcStatus(o: SystemOverview | null, memoryPercent: number | null): 'Good' | 'Needs attention' | null {
  if (!o || memoryPercent === null || !(o.disk_total_bytes > 0)) return null;
  const enoughDisk = o.disk_free_bytes * 100 >= MIN_FREE_DISK_PERCENT * o.disk_total_bytes;
  return enoughDisk && !isUnderPressure(memoryPercent) ? 'Good' : 'Needs attention';
}

export type RecommendationId = 'system' | 'temp' | 'browsers';

/** Which scan categories make up each recommendation row. */
export const RECOMMENDATION_CATEGORIES: Record<RecommendationId, readonly string[]> = {
  system: ['crash_dumps', 'shader_cache'],
  temp: ['temp'],
  browsers: ['chrome', 'edge', 'brave', 'firefox'],
};

export interface Recommendations {
  /** Per row: its bytes, or null while an undo put files back there that are not measured yet. */
  rows: Record<RecommendationId, number | null>;
  /**
   * What the next clean would take: the ticked categories less what the user left out (the
   * Trash and old downloads only when ticked). Null while a ticked category is out of date.
   */
  total: number | null;
}

/** Sizes for the recommendation rows, or null when no scan has been stored yet. */
export function recommendations(scan: LastScan | null): Recommendations | null {
  if (!scan) return null;
  const stale = new Set(scan.stale ?? []);
  const sum = (ids: readonly string[]) =>
    ids.some((id) => stale.has(id)) ? null : ids.reduce((s, id) => s + (scan.categories[id] ?? 0), 0);
  const chosen = scan.ticked ?? scan.categories;
  const chosenIds = Object.keys(chosen);
  return {
    rows: {
      system: sum(RECOMMENDATION_CATEGORIES.system),
      temp: sum(RECOMMENDATION_CATEGORIES.temp),
      browsers: sum(RECOMMENDATION_CATEGORIES.browsers),
    },
    total: chosenIds.some((id) => stale.has(id)) ? null : chosenIds.reduce((s, id) => s + chosen[id], 0),
  };
}

/** Length of the gauge's half circle of radius 76, which its dash pattern is measured in. */
export const GAUGE_ARC_LENGTH = 238.76;

/** Dash offset that leaves `percent` of the arc drawn. */
export const gaugeOffset = (percent: number): number =>
  GAUGE_ARC_LENGTH * (1 - Math.min(100, Math.max(0, percent)) / 100);
