// The one way sizes, counts, long paths and errors are written anywhere on the page.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/** Size in bytes, base 1024: "0 B", "1023 B", "1.5 KB", "100 KB", "2048 TB". */
export function formatBytes(value: number): string {
  if (!Number.isFinite(value) || value <= 0) return '0 B';
  let k = 0;
  // A loop instead of a logarithm: log() rounding puts exact powers of 1024 in the wrong unit.
  while (k < UNITS.length - 1 && 1024 ** (k + 1) <= value) k++;
  const r = value / 1024 ** k;
  // toFixed rounds the exact binary value to nearest with ties upward, which is the rule.
  // The choice of decimals looks at r before rounding: 102,399 bytes read "100.0 KB".
  const text = r >= 100 || k === 0 ? r.toFixed(0) : r.toFixed(1);
  return `${text} ${UNITS[k]}`;
}

const countFormat = new Intl.NumberFormat('en-GB');

/** A count with en-GB digit grouping: 1234567 gives "1,234,567". */
export function formatCount(value: number): string {
  return countFormat.format(value);
}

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
