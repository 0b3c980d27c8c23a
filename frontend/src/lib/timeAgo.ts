// "Scanned 5 minutes ago": how long ago something happened, in the largest whole unit.
import { plural } from './format';

const UNITS: [number, string][] = [
  [24 * 3600 * 1000, 'day'],
  [3600 * 1000, 'hour'],
  [60 * 1000, 'minute'],
];

export function timeAgo(at: number, now: number): string {
  const elapsed = now - at;
  // A clock set back after the scan gives a negative time; it happened just now as far as
  // anyone can tell.
  if (!Number.isFinite(elapsed) || elapsed < 60 * 1000) return 'just now';
  for (const [size, name] of UNITS) {
    const n = Math.floor(elapsed / size);
    if (n >= 1) return `${plural(n, name)} ago`;
  }
  return 'just now';
}

/** The top bar's status: when the last stored scan ran. */
export const scanStatus = (at: number | null, now: number): string =>
  at === null ? 'Not scanned yet' : `Scanned ${timeAgo(at, now)}`;
