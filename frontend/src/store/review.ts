// The review of one category: the files and folders its clean would take, one folder at a
// time, read from the back end a page at a time as the list is scrolled.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { ListedEntry } from '../api/types';
import { errorText } from '../lib/format';

type ReviewClient = Pick<BackendClient, 'categoryFiles'>;

/** Rows asked for at a time. */
export const REVIEW_PAGE = 100;

export interface ReviewState {
  /** The category under review; null when no review is open. */
  id: string | null;
  /** The folder listed; empty for the category's own folders. */
  folder: string;
  entries: ListedEntry[];
  /** Of the folder: rows of all pages, and what the clean would take below it. */
  totalEntries: number;
  totalFiles: number;
  totalBytes: number;
  loading: boolean;
  /** Every page of the folder has been read. */
  complete: boolean;
  error: string | null;
}

export const closedReview: ReviewState = {
  id: null,
  folder: '',
  entries: [],
  totalEntries: 0,
  totalFiles: 0,
  totalBytes: 0,
  loading: false,
  complete: false,
  error: null,
};

export function createReview(client: ReviewClient) {
  const state = signal<ReviewState>(closedReview);
  // Pages of a folder the user has since left are dropped.
  let generation = 0;

  async function loadMore(): Promise<void> {
    const s = state.value;
    if (s.id === null || s.loading || s.complete) return;
    const mine = generation;
    state.value = { ...s, loading: true, error: null };
    try {
      const page = await client.categoryFiles(s.id, s.folder, s.entries.length, REVIEW_PAGE);
      if (mine !== generation) return;
      const entries = [...state.value.entries, ...page.entries];
      state.value = {
        ...state.value,
        entries,
        totalEntries: page.total_entries,
        totalFiles: page.total_files,
        totalBytes: page.total_bytes,
        loading: false,
        // A short page also ends the list: the folder may have changed since the first.
        complete: entries.length >= page.total_entries || page.entries.length === 0,
      };
    } catch (e) {
      if (mine === generation) state.value = { ...state.value, loading: false, error: errorText(e) };
    }
  }

  /** Lists `folder` of category `id` from its first page ('' = the category's own folders). */
  function open(id: string, folder = ''): Promise<void> {
    generation++;
    state.value = { ...closedReview, id, folder };
    return loadMore();
  }

  function close(): void {
    generation++;
    state.value = closedReview;
  }

  return { state, open, loadMore, close };
}

export type Review = ReturnType<typeof createReview>;

/**
 * The breadcrumb of `folder`: the category itself, then each folder from the category's
 * root that holds it down to `folder`.
 */
export function breadcrumb(roots: readonly string[], folder: string): { label: string; folder: string }[] {
  if (folder === '') return [];
  const root = roots
    .filter((r) => folder === r || folder.startsWith(r.endsWith('/') || r.endsWith('\\') ? r : r + '/') || folder.startsWith(r + '\\'))
    .sort((a, b) => b.length - a.length)[0];
  if (root === undefined) return [{ label: folder, folder }];
  const crumbs = [{ label: root, folder: root }];
  const rest = folder.slice(root.length).split(/[\\/]/).filter((p) => p !== '');
  let at = root;
  const sep = root.includes('\\') && !root.includes('/') ? '\\' : '/';
  for (const part of rest) {
    at = at.endsWith(sep) ? at + part : at + sep + part;
    crumbs.push({ label: part, folder: at });
  }
  return crumbs;
}
