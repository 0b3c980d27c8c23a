// The one way sizes, counts, long paths and errors are written anywhere on the page.

import { platformOf, type Platform } from './platform';

/**
 * How sizes are written: each platform's own file manager is the reference. GNOME and KDE count
 * in powers of 1000 ("kB", "MB": 1 MB is 1,000,000 bytes); Explorer counts in powers of 1024 and
 * writes "KB", "MB", "GB" for them. The page follows the one it runs on, so a figure here reads
 * the same as the file manager's beside it.
 */
export interface SizeUnits {
  base: number;
  names: readonly string[];
}

export const SI_UNITS: SizeUnits = { base: 1000, names: ['B', 'kB', 'MB', 'GB', 'TB'] };
export const BINARY_UNITS: SizeUnits = { base: 1024, names: ['B', 'KB', 'MB', 'GB', 'TB'] };

export const unitsFor = (platform: Platform): SizeUnits => (platform === 'windows' ? BINARY_UNITS : SI_UNITS);

// Until the back end names the platform, the web view's own description decides (it names
// Windows there, Linux in WebKitGTK), so even the first figures drawn use the right units.
let current: SizeUnits = unitsFor(platformOf(undefined));

/** Sets the units every later figure is written in; called once the back end named the platform. */
export function setUnitsFor(platform: string | undefined): void {
  current = unitsFor(platformOf(platform));
}

/** The units figures are written in now. */
export const sizeUnits = (): SizeUnits => current;

/**
 * Size in bytes in the platform's units: "0 B", "999 B", "1.5 kB", "100 MB" (SI) or "1023 B",
 * "1.5 KB", "100 KB", "2048 TB" (base 1024).
 */
export function formatBytes(value: number, units: SizeUnits = current): string {
  if (!Number.isFinite(value) || value <= 0) return '0 B';
  const { base, names } = units;
  let k = 0;
  // A loop instead of a logarithm: log() rounding puts exact powers of the base in the wrong unit.
  while (k < names.length - 1 && base ** (k + 1) <= value) k++;
  const r = value / base ** k;
  // toFixed rounds the exact binary value to nearest with ties upward, which is the rule.
  // The choice of decimals looks at r before rounding: 102,399 bytes read "100.0 KB".
  const text = r >= 100 || k === 0 ? r.toFixed(0) : r.toFixed(1);
  return `${text} ${names[k]}`;
}

const countFormat = new Intl.NumberFormat('en-GB');

/** A count with en-GB digit grouping: 1234567 gives "1,234,567". */
export function formatCount(value: number): string {
  return countFormat.format(value);
}

/**
 * A count with its noun: "1 file", "0 files", "1,204 files", "1 copy", "3 copies". Every
 * count the page writes beside a noun goes through here, so none reads "1 files".
 */
export function plural(count: number, one: string, many: string = `${one}s`): string {
  return `${formatCount(count)} ${noun(count, one, many)}`;
}

/** The noun alone, for where the count is drawn apart from it: "file" or "files". */
export const noun = (count: number, one: string, many: string = `${one}s`): string => (count === 1 ? one : many);

/**
 * A path cut to `limit` UTF-16 units: the first 24 units, "…", and the tail, so the result is
 * exactly `limit` long. Callers show the full path as hover text.
 */
export function shortenPath(path: string, limit = 80): string {
  if (path.length <= limit) return path;
  const tail = limit - 25;
  return path.slice(0, 24) + '\u2026' + (tail > 0 ? path.slice(path.length - tail) : '');
}

/**
 * Display text of a failed call. The back end rejects with an error record {kind, message}
 * or with a plain text; both are shown as they are.
 */
export function errorText(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'kind' in error && 'message' in error) {
    return String((error as { message: unknown }).message);
  }
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // Cyclic or otherwise unserialisable: fall back to the default conversion.
  }
  return String(error);
}
