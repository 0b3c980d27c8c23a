// Which copies of each set of identical files are ticked for the Trash. Pure functions over the
// search's sets and the ticked paths, so the rules can be checked on their own: whatever a rule
// or a tick asks, a set never has every one of its copies ticked.
import type { DuplicateGroup } from '../api/types';

/** Which copy of a set stays when all the others are ticked. */
export type KeepRule = 'oldest' | 'newest' | 'shortest' | 'first_folder';

export const KEEP_RULES: { rule: KeepRule; label: string }[] = [
  { rule: 'oldest', label: 'Keep the oldest' },
  { rule: 'newest', label: 'Keep the newest' },
  { rule: 'shortest', label: 'Keep the shortest path' },
  { rule: 'first_folder', label: 'Keep the copy in the folder listed first' },
];

/** Whether copy `i` lies in a folder of originals: it is never ticked. */
export function isOriginal(group: DuplicateGroup, i: number): boolean {
  return group.original?.[i] === true;
}

/** Whether a set offers any copy for removal: one copy outside the originals at least. */
export function removable(group: DuplicateGroup): boolean {
  return group.files.length >= 2 && group.files.some((_, i) => !isOriginal(group, i));
}

/** Whether `path` lies below `folder` (either separator; a trailing one on the folder is ignored). */
export function insideFolder(path: string, folder: string): boolean {
  const base = folder.replace(/[\\/]+$/, '');
  if (base === '' || path.length <= base.length || !path.startsWith(base)) return false;
  const next = path[base.length];
  return next === '/' || next === '\\';
}

/** The place of the first of `folders` holding `path`; past the end where none does. */
function folderRank(path: string, folders: readonly string[]): number {
  const at = folders.findIndex((f) => insideFolder(path, f));
  return at === -1 ? folders.length : at;
}

/**
 * The index of the copy a rule keeps. Where the set has copies in folders of originals, the
 * rule chooses among those, so that every other copy can go. Ties go to the copy listed first,
 * so the answer never depends on anything but the set itself. A set without write times (an
 * older reply) keeps its first copy under the time rules. `folders` are the folders of
 * originals in the order listed, for the rule that keeps the copy in the folder listed first.
 */
export function keeperIndex(group: DuplicateGroup, rule: KeepRule, folders: readonly string[] = []): number {
  const candidates = group.files.map((_, i) => i).filter((i) => isOriginal(group, i));
  const among = candidates.length > 0 ? candidates : group.files.map((_, i) => i);
  let best = among[0] ?? 0;
  for (const i of among.slice(1)) {
    const better =
      rule === 'shortest'
        ? group.files[i].length < group.files[best].length
        : rule === 'first_folder'
          ? folderRank(group.files[i], folders) < folderRank(group.files[best], folders)
          : group.modified !== undefined &&
            group.modified.length === group.files.length &&
            (rule === 'oldest' ? group.modified[i] < group.modified[best] : group.modified[i] > group.modified[best]);
    if (better) best = i;
  }
  return best;
}

/**
 * The selection with every copy of `group` but the one `rule` keeps ticked, the rest as it was.
 * Copies in folders of originals are never ticked; a set wholly inside them has none ticked.
 */
export function selectAllButOne(
  selected: ReadonlySet<string>,
  group: DuplicateGroup,
  rule: KeepRule,
  folders: readonly string[] = [],
): Set<string> {
  const next = new Set(selected);
  const keep = removable(group) ? keeperIndex(group, rule, folders) : -1;
  group.files.forEach((f, i) => {
    if (i === keep || keep === -1 || isOriginal(group, i)) next.delete(f);
    else next.add(f);
  });
  return next;
}

/** The same for every set. */
export function selectAllButOneEverywhere(groups: readonly DuplicateGroup[], rule: KeepRule, folders: readonly string[] = []): Set<string> {
  let next = new Set<string>();
  for (const g of groups) next = selectAllButOne(next, g, rule, folders);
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
  // A copy in a folder of originals is never ticked.
  if (groups.some((g) => g.files.some((f, i) => f === path && isOriginal(g, i)))) return { selected: new Set(selected), refused: true };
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
      ...(g.original !== undefined ? { original: keep.map(({ i }) => g.original?.[i] === true) } : {}),
    });
  }
  return out;
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp)$/i;

/** Whether a file's name says it is a picture, worth a thumbnail. */
export function looksLikeImage(path: string): boolean {
  return IMAGE_NAME.test(path);
}
