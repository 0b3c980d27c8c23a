// Which copies of each set of identical files are ticked for the Trash. Pure functions over the
// search's sets and the ticked paths, so the rules can be checked on their own: whatever a rule
// or a tick asks, a set never has every one of its copies ticked.
import type { DuplicateGroup } from '../api/types';

/** Which copy of a set stays when all the others are ticked. */
export type KeepRule = 'oldest' | 'newest' | 'shortest';

export const KEEP_RULES: { rule: KeepRule; label: string }[] = [
  { rule: 'oldest', label: 'Keep the oldest' },
  { rule: 'newest', label: 'Keep the newest' },
  { rule: 'shortest', label: 'Keep the shortest path' },
];

/**
 * The index of the copy a rule keeps. Ties go to the copy listed first, so the answer never
 * depends on anything but the set itself. A set without write times (an older reply) keeps
 * its first copy under the time rules.
 */
export function keeperIndex(group: DuplicateGroup, rule: KeepRule): number {
  let best = 0;
  for (let i = 1; i < group.files.length; i++) {
    const better =
      rule === 'shortest'
        ? group.files[i].length < group.files[best].length
        : group.modified !== undefined &&
          group.modified.length === group.files.length &&
          (rule === 'oldest' ? group.modified[i] < group.modified[best] : group.modified[i] > group.modified[best]);
    if (better) best = i;
  }
  return best;
}

/** The selection with every copy of `group` but the one `rule` keeps ticked, the rest as it was. */
export function selectAllButOne(selected: ReadonlySet<string>, group: DuplicateGroup, rule: KeepRule): Set<string> {
  const next = new Set(selected);
  const keep = keeperIndex(group, rule);
  group.files.forEach((f, i) => {
    if (i === keep) next.delete(f);
    else next.add(f);
  });
  return next;
}

/** The same for every set. */
export function selectAllButOneEverywhere(groups: readonly DuplicateGroup[], rule: KeepRule): Set<string> {
  let next = new Set<string>();
  for (const g of groups) next = selectAllButOne(next, g, rule);
  return next;
}

/** The sets whose copies would all be ticked. */
export function emptiedGroups(groups: readonly DuplicateGroup[], selected: ReadonlySet<string>): DuplicateGroup[] {
  return groups.filter((g) => g.files.length > 0 && g.files.every((f) => selected.has(f)));
}

/**
 * Ticks or unticks one copy. Ticking the last unticked copy of a set is refused: the selection
 * comes back unchanged and `refused` is true.
 */
export function toggleCopy(
  groups: readonly DuplicateGroup[],
  selected: ReadonlySet<string>,
  path: string,
): { selected: Set<string>; refused: boolean } {
  const next = new Set(selected);
  if (next.has(path)) {
    next.delete(path);
    return { selected: next, refused: false };
  }
  next.add(path);
  if (emptiedGroups(groups, next).some((g) => g.files.includes(path))) return { selected: new Set(selected), refused: true };
  return { selected: next, refused: false };
}

/** What the ticked copies take: one set's size per ticked copy of it. */
export function selectedBytes(groups: readonly DuplicateGroup[], selected: ReadonlySet<string>): number {
  let total = 0;
  for (const g of groups) for (const f of g.files) if (selected.has(f)) total += g.size;
  return total;
}

/** The sets as they are after the given paths went: those copies gone, sets of one dropped. */
export function withoutPaths(groups: readonly DuplicateGroup[], gone: ReadonlySet<string>): DuplicateGroup[] {
  const out: DuplicateGroup[] = [];
  for (const g of groups) {
    const keep = g.files.map((f, i) => ({ f, i })).filter(({ f }) => !gone.has(f));
    if (keep.length < 2) continue;
    out.push({
      ...g,
      files: keep.map(({ f }) => f),
      ...(g.modified !== undefined ? { modified: keep.map(({ i }) => g.modified[i]) } : {}),
    });
  }
  return out;
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp)$/i;

/** Whether a file's name says it is a picture, worth a thumbnail. */
export function looksLikeImage(path: string): boolean {
  return IMAGE_NAME.test(path);
}
