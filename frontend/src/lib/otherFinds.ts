// The other finds of a folder tree as one list of rows the screen can tick, and what a move of
// some of them leaves. Pure functions, tested beside this file.
import type { OtherFinds } from '../api/types';

export type FindKind = 'empty_folder' | 'empty_file' | 'broken_link';

export interface FindRow {
  kind: FindKind;
  path: string;
  /** A link's target, as text; empty otherwise. */
  target: string;
}

export const FIND_SECTIONS: { kind: FindKind; title: string; none: string }[] = [
  { kind: 'empty_folder', title: 'Empty folders', none: 'No empty folders.' },
  { kind: 'empty_file', title: 'Empty files', none: 'No empty files.' },
  { kind: 'broken_link', title: 'Broken links', none: 'No broken links.' },
];

export function findRows(finds: OtherFinds): FindRow[] {
  return [
    ...finds.empty_folders.map((path) => ({ kind: 'empty_folder' as const, path, target: '' })),
    ...finds.empty_files.map((path) => ({ kind: 'empty_file' as const, path, target: '' })),
    ...finds.broken_links.map((l) => ({ kind: 'broken_link' as const, path: l.path, target: l.target })),
  ];
}

/** The rows less the ones that went. */
export function withoutRows(rows: readonly FindRow[], gone: ReadonlySet<string>): FindRow[] {
  return rows.filter((r) => !gone.has(r.path));
}
