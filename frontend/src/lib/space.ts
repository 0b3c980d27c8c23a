// The disk usage map's drawing: the rings of the chart from the listings the back end gave, and
// the figures written beside them. Kept apart from the view so it can be tested without a page.
import { hierarchy, partition, treemap, treemapSquarify } from 'd3-hierarchy';
import type { SpaceChild, SpaceListing } from '../api/types';
import { formatBytes, plural } from './format';

/** Rings drawn around the centre (the folder being looked at). */
export const RING_DEPTH = 3;
/** Segments narrower than this (radians) are not drawn: they could not be seen or clicked. */
export const MIN_ANGLE = 0.004;
/** Folders whose share of the current folder is below this are not opened for the outer rings. */
export const PREFETCH_SHARE = 0.01;
/** Colours of the first ring, repeated; outer rings take their first ring's colour, paler. */
export const PALETTE_SIZE = 8;

interface Datum {
  child: SpaceChild | null;
  /** What the node takes besides its drawn children (its own entry, left-out small children). */
  own: number;
  children?: Datum[];
}

/** One ring segment: a child (or deeper descendant) of the current folder. */
export interface Segment {
  child: SpaceChild;
  /** 1 for the current folder's children, 2 for theirs, and so on. */
  depth: number;
  /** Angles in radians, clockwise from the top. */
  start: number;
  end: number;
  /** Which of the palette's colours (by the first-ring ancestor). */
  colour: number;
}

/** The size a map shows and sorts by: what an item takes on its volume. */
export const sizeOf = (item: { allocated: number }): number => item.allocated;

function datumOf(listing: SpaceListing, listings: ReadonlyMap<number, SpaceListing>, depth: number, child: SpaceChild | null): Datum {
  const children: Datum[] = [];
  let drawn = 0;
  for (const c of listing.children) {
    const inner = c.is_folder && depth < RING_DEPTH ? listings.get(c.node) : undefined;
    children.push(inner ? datumOf(inner, listings, depth + 1, c) : { child: c, own: sizeOf(c) });
    drawn += sizeOf(c);
  }
  return { child, own: Math.max(0, sizeOf(listing) - drawn), children };
}

/**
 * The chart's segments for the folder `listing`, with the listings of its subfolders (and
 * theirs) where known: each ring's angles are shares of the whole folder.
 */
export function segments(listing: SpaceListing, listings: ReadonlyMap<number, SpaceListing>): Segment[] {
  const root = hierarchy(datumOf(listing, listings, 1, null), (d) => d.children).sum((d) => d.own);
  const total = root.value ?? 0;
  if (total <= 0) return [];
  partition<Datum>().size([2 * Math.PI, RING_DEPTH + 1])(root);
  const out: Segment[] = [];
  const colours = new Map<number, number>();
  listing.children.forEach((c, i) => colours.set(c.node, i % PALETTE_SIZE));
  for (const node of root.descendants()) {
    const rect = node as typeof node & { x0: number; x1: number };
    if (node.depth === 0 || node.data.child === null) continue;
    if (rect.x1 - rect.x0 < MIN_ANGLE) continue;
    let top = node;
    while (top.depth > 1 && top.parent) top = top.parent;
    out.push({
      child: node.data.child,
      depth: node.depth,
      start: rect.x0,
      end: rect.x1,
      colour: colours.get(top.data.child?.node ?? -1) ?? 0,
    });
  }
  return out;
}

/** The folders whose listings the outer rings need: large enough to be seen. */
export function foldersToOpen(listing: SpaceListing): SpaceChild[] {
  const total = sizeOf(listing);
  if (total <= 0) return [];
  return listing.children.filter((c) => c.is_folder && c.files + c.folders > 0 && sizeOf(c) / total >= PREFETCH_SHARE);
}

const point = (angle: number, r: number): string => {
  const x = r * Math.sin(angle);
  const y = -r * Math.cos(angle);
  return `${x.toFixed(2)} ${y.toFixed(2)}`;
};

/** SVG path of a ring segment around (0,0) from angle `start` to `end` between two radii. */
export function arcPath(start: number, end: number, inner: number, outer: number): string {
  const sweep = end - start;
  if (sweep >= 2 * Math.PI - 1e-6) {
    // A whole ring: two half arcs each way, as one arc cannot start and end at one point.
    const mid = start + Math.PI;
    return (
      `M ${point(start, outer)} A ${outer} ${outer} 0 1 1 ${point(mid, outer)} A ${outer} ${outer} 0 1 1 ${point(start, outer)} ` +
      `M ${point(start, inner)} A ${inner} ${inner} 0 1 0 ${point(mid, inner)} A ${inner} ${inner} 0 1 0 ${point(start, inner)} Z`
    );
  }
  const large = sweep > Math.PI ? 1 : 0;
  return (
    `M ${point(start, outer)} A ${outer} ${outer} 0 ${large} 1 ${point(end, outer)} ` +
    `L ${point(end, inner)} A ${inner} ${inner} 0 ${large} 0 ${point(start, inner)} Z`
  );
}

/** A share of a whole as a percentage with one decimal ("12.5%"); "0%" of nothing. */
export function shareText(part: number, whole: number): string {
  if (whole <= 0 || part <= 0) return '0%';
  const pct = (100 * part) / whole;
  if (pct < 0.1) return '<0.1%';
  return `${pct >= 99.95 ? 100 : Number(pct.toFixed(1))}%`;
}

/** "1 file" / "1,234 files"-style count of what a row holds. */
export function filesText(child: Pick<SpaceChild, 'is_folder' | 'files'>): string {
  if (!child.is_folder) return 'file';
  return plural(child.files, 'file');
}

/** The last name of a measured folder's path, for the first step of the breadcrumb. */
export function folderLabel(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  const name = cut >= 0 ? trimmed.slice(cut + 1) : trimmed;
  return name === '' ? path : name;
}

/** How a map is drawn beside the list. */
export type SpaceView = 'rings' | 'treemap';
/** What the list is sorted by: space taken, or its change since the last map. */
export type SpaceSort = 'size' | 'change';

/** The change of a child since the last map in bytes taken, or null where it is not known. */
export function changeOf(child: Pick<SpaceChild, 'change' | 'allocated' | 'before'>): number | null {
  if (child.change === '') return null;
  return child.allocated - child.before;
}

/** The day of a map, "3 Dec" (with the year when it is not this year's). */
export function dayText(ms: number, now: number = Date.now()): string {
  const at = new Date(ms);
  const sameYear = at.getFullYear() === new Date(now).getFullYear();
  return at.toLocaleDateString('en-GB', sameYear ? { day: 'numeric', month: 'short' } : { day: 'numeric', month: 'short', year: 'numeric' });
}

/** The change column's text: "+2.1 GB", "−300.0 MB", "new", "no change"; "" where not known. */
export function changeText(child: Pick<SpaceChild, 'change' | 'allocated' | 'before'>): string {
  const delta = changeOf(child);
  if (delta === null) return '';
  if (child.change === 'new') return 'new';
  if (delta === 0) return 'no change';
  return `${delta > 0 ? '+' : '−'}${formatBytes(Math.abs(delta))}`;
}

/** The whole sentence, for the hover text: "+2.1 GB since 3 Dec". */
export function changeSentence(child: Pick<SpaceChild, 'change' | 'allocated' | 'before'>, since: number, now?: number): string {
  const text = changeText(child);
  if (text === '' || since <= 0) return '';
  const day = dayText(since, now);
  if (child.change === 'new') return `new since ${day}`;
  if (text === 'no change') return `no change since ${day}`;
  return `${text} since ${day}`;
}

/**
 * The rows in the order asked: by size as the back end listed them, or by change, largest
 * growth first, what shrank last and what is not known after everything else.
 */
export function sortChildren(children: readonly SpaceChild[], by: SpaceSort): SpaceChild[] {
  if (by === 'size') return [...children];
  const key = (c: SpaceChild) => changeOf(c);
  return [...children].sort((a, b) => {
    const x = key(a);
    const y = key(b);
    if (x === null || y === null) return x === null ? (y === null ? 0 : 1) : -1;
    return y - x;
  });
}

/** One rectangle of the treemap, in the map's own units. */
export interface Tile {
  child: SpaceChild;
  /** 1 for the current folder's children, 2 for theirs. */
  depth: number;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  colour: number;
}

/** Room at the top of a folder's tile for its name, where its own children are drawn inside. */
export const TILE_HEADER = 16;
/** Tiles smaller than this on either side are not drawn: they could not be seen or clicked. */
export const MIN_TILE = 2;

/**
 * The treemap of the folder `listing` in a `width` × `height` box (squarified): its children,
 * and inside each folder whose listing is known, that folder's children.
 */
export function treemapTiles(listing: SpaceListing, listings: ReadonlyMap<number, SpaceListing>, width: number, height: number): Tile[] {
  const root = hierarchy(datumOf(listing, listings, RING_DEPTH - 1, null), (d) => d.children).sum((d) => d.own);
  if ((root.value ?? 0) <= 0) return [];
  root.sort((a, b) => (b.value ?? 0) - (a.value ?? 0));
  treemap<Datum>()
    .tile(treemapSquarify)
    .size([width, height])
    .paddingInner(1)
    .paddingTop((node) => (node.depth === 1 && node.children ? TILE_HEADER : 0))(root);
  const colours = new Map<number, number>();
  listing.children.forEach((c, i) => colours.set(c.node, i % PALETTE_SIZE));
  const out: Tile[] = [];
  for (const node of root.descendants()) {
    const rect = node as typeof node & { x0: number; y0: number; x1: number; y1: number };
    if (node.depth === 0 || node.data.child === null) continue;
    if (rect.x1 - rect.x0 < MIN_TILE || rect.y1 - rect.y0 < MIN_TILE) continue;
    const top = node.depth > 1 && node.parent ? node.parent : node;
    out.push({ child: node.data.child, depth: node.depth, x0: rect.x0, y0: rect.y0, x1: rect.x1, y1: rect.y1, colour: colours.get(top.data.child?.node ?? -1) ?? 0 });
  }
  return out;
}
