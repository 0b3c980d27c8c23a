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
  /** Space kept back for the system, shown apart when large enough to matter; else null. */
  reservedBytes: number | null;
}

/** The reserve is shown apart from 1 % of the drive on: below that it changes no figure much. */
export const SHOWN_RESERVE_PERCENT = 1;

/**
 * Used, free and total as `df` and Explorer give them: used is what files take, never the blocks
 * the file system keeps back for the administrator, which are neither used nor free to the user.
 */
export function diskFigures(o: SystemOverview): DiskFigures {
  const total = o.disk_total_bytes;
  const usedBytes = Math.min(total, Math.max(0, o.disk_used_bytes));
  const reserved = Math.max(0, o.disk_reserved_bytes);
  return {
    usedBytes,
    freeBytes: Math.min(o.disk_free_bytes, total),
    totalBytes: total,
    usedPercent: usedPercent(usedBytes, total),
    reservedBytes: reserved > 0 && reserved * 100 >= SHOWN_RESERVE_PERCENT * total ? reserved : null,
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
