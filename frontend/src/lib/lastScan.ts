// The most recent scan's sizes per category, kept in page storage so that the dashboard's
// recommendations show what was really found here instead of made-up figures.
import type { CleanResult, ScanSummary } from '../api/types';

export const LAST_SCAN_KEY = 'klarix_last_scan';

export interface LastScan {
  /** When the scan finished, in milliseconds since the epoch. */
  at: number;
  /** Category id -> bytes found. */
  categories: Record<string, number>;
  /**
   * What the next clean would take: per ticked category, its bytes less what the user left out.
   * Missing in what older versions stored; the dashboard's total then counts every category.
   */
  ticked?: Record<string, number>;
  /** Categories whose figures no longer hold (an undo put files back) until measured again. */
  stale?: string[];
}

/** Keeps only sizes: 0 or more, finite. */
function sizes(value: unknown): Record<string, number> | null {
  if (typeof value !== 'object' || value === null) return null;
  const out: Record<string, number> = {};
  for (const [id, bytes] of Object.entries(value)) {
    if (typeof bytes === 'number' && Number.isFinite(bytes) && bytes >= 0) out[id] = bytes;
  }
  return out;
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
    const { at, categories, ticked, stale } = parsed as Record<string, unknown>;
    const found = sizes(categories);
    if (typeof at !== 'number' || found === null) return null;
    const scan: LastScan = { at, categories: found };
    const chosen = sizes(ticked);
    if (chosen !== null) scan.ticked = chosen;
    if (Array.isArray(stale)) scan.stale = stale.filter((id): id is string => typeof id === 'string');
    return scan;
  } catch {
    return null;
  }
}

export function saveLastScan(
  summary: ScanSummary,
  now: number,
  store: Store | undefined = defaultStore(),
  ticked?: Record<string, number>,
): LastScan {
  const scan: LastScan = {
    at: now,
    categories: Object.fromEntries(summary.categories.map((c) => [c.id, c.bytes])),
  };
  if (ticked) scan.ticked = ticked;
  write(scan, store);
  return scan;
}

/** The user ticked, unticked or left something out: what the next clean would take changed. */
export function saveTicked(ticked: Record<string, number>, store: Store | undefined = defaultStore()): LastScan | null {
  const scan = readLastScan(store);
  if (!scan) return null;
  const next = { ...scan, ticked };
  write(next, store);
  return next;
}

/** An undo put files back in these categories: their stored figures are out of date. */
export function markStale(ids: readonly string[], store: Store | undefined = defaultStore()): LastScan | null {
  const scan = readLastScan(store);
  if (!scan || ids.length === 0) return scan;
  const next = { ...scan, stale: [...new Set([...(scan.stale ?? []), ...ids])] };
  write(next, store);
  return next;
}

/**
 * A scan of some categories only (measured again after an undo): their new sizes replace the
 * stored ones and they are current again. A ticked one counts what it holds now.
 */
export function applyRescan(summary: ScanSummary, store: Store | undefined = defaultStore()): LastScan | null {
  const scan = readLastScan(store);
  if (!scan || summary.cancelled) return scan;
  const categories = { ...scan.categories };
  const ticked = scan.ticked ? { ...scan.ticked } : undefined;
  for (const c of summary.categories) {
    categories[c.id] = c.bytes;
    if (ticked && c.id in ticked) ticked[c.id] = c.bytes;
  }
  const measured = new Set(summary.categories.map((c) => c.id));
  const stale = (scan.stale ?? []).filter((id) => !measured.has(id));
  const next: LastScan = { at: scan.at, categories };
  if (ticked) next.ticked = ticked;
  if (stale.length > 0) next.stale = stale;
  write(next, store);
  return next;
}

/**
 * After a clean the stored sizes no longer hold: take off what each category freed, so the
 * dashboard does not offer to clean space that is already gone. Skipped files stay counted.
 */
export function applyCleanToLastScan(results: CleanResult[], store: Store | undefined = defaultStore()): LastScan | null {
  const scan = readLastScan(store);
  if (!scan) return null;
  const categories = { ...scan.categories };
  const ticked = scan.ticked ? { ...scan.ticked } : undefined;
  for (const r of results) {
    if (r.category_id in categories) {
      categories[r.category_id] = Math.max(0, categories[r.category_id] - r.bytes_freed);
    }
    if (ticked && r.category_id in ticked) ticked[r.category_id] = Math.max(0, ticked[r.category_id] - r.bytes_freed);
  }
  const next: LastScan = { ...scan, categories };
  if (ticked) next.ticked = ticked;
  write(next, store);
  return next;
}

/**
 * What a new scan is expected to find: the last scan's total, as the cleans since left it. Null
 * without a stored scan (or one that found nothing): the scan's bar then cannot say how far it is.
 */
export function expectedScanBytes(scan: LastScan | null): number | null {
  if (scan === null) return null;
  const total = Object.values(scan.categories).reduce((n, b) => n + b, 0);
  return total > 0 ? total : null;
}

/**
 * How far a running scan is, 0 to 1, from the bytes found so far against the expected total;
 * null when nothing is expected. A scan finding more than the last one stays short of the end
 * until it answers.
 */
export function scanShare(found: number, expected: number | null): number | null {
  if (expected === null) return null;
  return Math.min(found / expected, 0.99);
}
