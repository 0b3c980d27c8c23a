// Which ticked copies become clones of (or hard links to) which kept file: pure functions over
// the search's sets, the ticks and the back end's offers, tested beside this file.
import type { CloneOffer, DuplicateGroup, ListedCopy } from '../api/types';

export interface SharingRequest {
  kept: string;
  copies: ListedCopy[];
}

/**
 * One request per set with a ticked copy: the first unticked copy stays as it is and the ticked
 * ones take its data. A set whose copies are all ticked, or that has no ids, is left out.
 */
export function sharingRequests(
  groups: readonly DuplicateGroup[],
  selected: ReadonlySet<string>,
  offers: ReadonlyMap<string, CloneOffer>,
): SharingRequest[] {
  const out: SharingRequest[] = [];
  for (const g of groups) {
    const kept = g.files.find((f) => !selected.has(f));
    const offer = offers.get(g.hash);
    if (kept === undefined || offer === undefined || offer.ids.length !== g.files.length) continue;
    const copies = g.files
      .map((path, i) => ({ path, size: g.size, modified: g.modified[i] ?? 0, id: offer.ids[i] }))
      .filter((c) => selected.has(c.path) && c.id !== '');
    if (copies.length > 0) out.push({ kept, copies });
  }
  return out;
}

/** Whether every set with a ticked copy can take clones. */
export function clonesOffered(groups: readonly DuplicateGroup[], selected: ReadonlySet<string>, offers: ReadonlyMap<string, CloneOffer>): boolean {
  const touched = groups.filter((g) => g.files.some((f) => selected.has(f)));
  return touched.length > 0 && touched.every((g) => offers.get(g.hash)?.clone === true);
}
