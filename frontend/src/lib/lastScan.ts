// The most recent scan's sizes per category, kept in page storage so that the dashboard's
// recommendations show what was really found here instead of made-up figures.
import type { CleanResult, ScanSummary } from '../api/types';

export const LAST_SCAN_KEY = 'klarix_last_scan';

export interface LastScan {
  /** When the scan finished, in milliseconds since the epoch. */
  at: number;
  /** Category id -> bytes found. */
  categories: Record<string, number>;
}

type Store = Pick<Storage, 'getItem' | 'setItem'>;

function defaultStore(): Store | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function write(scan: LastScan, store: Store | undefined): void {
  try {
    store?.setItem(LAST_SCAN_KEY, JSON.stringify(scan));
  } catch {
    // Storage full or refused: the dashboard then simply shows no recommendation sizes.
  }
}

/** The stored scan, or null when there is none or it cannot be read. */
export function readLastScan(store: Store | undefined = defaultStore()): LastScan | null {
  const text = store?.getItem(LAST_SCAN_KEY);
  if (text == null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return null;
    const { at, categories } = parsed as Record<string, unknown>;
    if (typeof at !== 'number' || typeof categories !== 'object' || categories === null) return null;
    const sizes: Record<string, number> = {};
    for (const [id, bytes] of Object.entries(categories)) {
      if (typeof bytes === 'number' && Number.isFinite(bytes) && bytes >= 0) sizes[id] = bytes;
    }
    return { at, categories: sizes };
  } catch {
    return null;
  }
}

export function saveLastScan(summary: ScanSummary, now: number, store: Store | undefined = defaultStore()): LastScan {
  const scan: LastScan = {
    at: now,
    categories: Object.fromEntries(summary.categories.map((c) => [c.id, c.bytes])),
  };
  write(scan, store);
  return scan;
}

/**
 * After a clean the stored sizes no longer hold: take off what each category freed, so the
 * dashboard does not offer to clean space that is already gone. Skipped files stay counted.
 */
export function applyCleanToLastScan(results: CleanResult[], store: Store | undefined = defaultStore()): LastScan | null {
  const scan = readLastScan(store);
  if (!scan) return null;
  const categories = { ...scan.categories };
  for (const r of results) {
    if (r.category_id in categories) {
      categories[r.category_id] = Math.max(0, categories[r.category_id] - r.bytes_freed);
    }
  }
  const next = { at: scan.at, categories };
  write(next, store);
  return next;
}
