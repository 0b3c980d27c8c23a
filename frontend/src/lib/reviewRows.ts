// The review list's rows as the person orders and filters them. Folders stay first, as the back
// end ranks them; only the rows loaded so far are ordered (the list loads more as it scrolls).
import type { ListedEntry } from '../api/types';

export type ReviewOrder = 'size' | 'name' | 'date';

const compare: Record<ReviewOrder, (a: ListedEntry, b: ListedEntry) => number> = {
  size: (a, b) => b.bytes - a.bytes,
  name: (a, b) => a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: 'base' }),
  // Newest first.
  date: (a, b) => b.modified - a.modified,
};

export function reviewRows(entries: readonly ListedEntry[], order: ReviewOrder, filter: string): ListedEntry[] {
  const wanted = filter.trim().toLocaleLowerCase();
  const shown = wanted === '' ? [...entries] : entries.filter((e) => e.name.toLocaleLowerCase().includes(wanted));
  // A stable sort: rows that compare equal keep the back end's order.
  const sorted = shown.sort(compare[order]);
  return [...sorted.filter((e) => e.is_folder), ...sorted.filter((e) => !e.is_folder)];
}
