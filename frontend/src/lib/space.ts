// The disk usage map's drawing: the rings of the chart from the listings the back end gave, and
// the figures written beside them. Kept apart from the view so it can be tested without a page.
import { hierarchy, partition } from 'd3-hierarchy';
import type { SpaceChild, SpaceListing } from '../api/types';
import { plural } from './format';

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
