// State of the cleaner screen as a pure reducer, so that its transitions and derived values
// can be checked without a page.
import type { CategoryScan, CleanResult, ScanProgress, ScanSummary } from '../api/types';

export type Phase = 'idle' | 'scanning' | 'results' | 'cleaning' | 'done';

export interface CleanerState {
  phase: Phase;
  progress: ScanProgress | null;
  summary: ScanSummary | null;
  selection: Record<string, boolean>;
  expanded: string | null;
  useTrash: boolean;
  error: string | null;
  cleanResults: CleanResult[];
}

export const initialCleanerState: CleanerState = {
  phase: 'idle',
  progress: null,
  summary: null,
  selection: {},
  expanded: null,
  useTrash: true,
  error: null,
  cleanResults: [],
};

export type CleanerAction =
  | { type: 'scanStarted' }
  | { type: 'progress'; payload: ScanProgress }
  | { type: 'scanSucceeded'; summary: ScanSummary }
  | { type: 'scanFailed'; error: string }
  | { type: 'toggleSelected'; id: string }
  | { type: 'toggleExpanded'; id: string }
  | { type: 'setUseTrash'; value: boolean }
  | { type: 'cleanStarted' }
  | { type: 'cleanSucceeded'; results: CleanResult[] }
  | { type: 'cleanFailed'; error: string };

export function cleanerReducer(state: CleanerState, action: CleanerAction): CleanerState {
  switch (action.type) {
    case 'scanStarted':
      return { ...state, phase: 'scanning', progress: null, error: null };
    case 'progress':
      // Events that arrive once the scan has answered must not touch the shown results.
      return state.phase === 'scanning' ? { ...state, progress: action.payload } : state;
    case 'scanSucceeded':
      if (state.phase !== 'scanning') return state;
      return {
        ...state,
        phase: 'results',
        summary: action.summary,
        selection: Object.fromEntries(action.summary.categories.map((c) => [c.id, c.bytes > 0 && c.selected_by_default])),
        expanded: null,
      };
    case 'scanFailed':
      if (state.phase !== 'scanning') return state;
      return { ...state, phase: 'idle', error: action.error };
    case 'toggleSelected':
      return { ...state, selection: { ...state.selection, [action.id]: !state.selection[action.id] } };
    case 'toggleExpanded':
      return { ...state, expanded: state.expanded === action.id ? null : action.id };
    case 'setUseTrash':
      return { ...state, useTrash: action.value };
    case 'cleanStarted':
      if (state.phase !== 'results' || selectedCategories(state).length === 0) return state;
      return { ...state, phase: 'cleaning', error: null };
    case 'cleanSucceeded':
      if (state.phase !== 'cleaning') return state;
      return { ...state, phase: 'done', cleanResults: action.results };
    case 'cleanFailed':
      if (state.phase !== 'cleaning') return state;
      // Back to the review with the same boxes checked, so the user can try again.
      return { ...state, phase: 'results', error: action.error };
  }
}

export const foundCategories = (s: CleanerState): CategoryScan[] =>
  s.summary?.categories.filter((c) => c.bytes > 0) ?? [];

/**
 * Empty categories that are really there: a category none of whose folders exist (a program
 * that is not installed) is not "clean", it is absent. The Trash always exists.
 */
export const cleanCategories = (s: CleanerState): CategoryScan[] =>
  s.summary?.categories.filter((c) => c.bytes === 0 && (c.roots.length > 0 || c.kind === 'trash')) ?? [];

export const selectedCategories = (s: CleanerState): CategoryScan[] =>
  foundCategories(s).filter((c) => s.selection[c.id] === true);

/** The selected categories that empty the Trash for good: the page asks before it cleans them. */
export const selectedTrash = (s: CleanerState): CategoryScan[] => selectedCategories(s).filter((c) => c.kind === 'trash');

export interface CleanCall {
  ids: string[];
  useTrash: boolean;
}

/**
 * The calls one clean makes, in summary order: the file categories as the user chose
 * (recycled or deleted), then the Trash categories, which are always deleted for good; the back
 * end never deletes what it was asked to move to the Trash, so that takes a call of its own.
 */
export function cleanCalls(selected: CategoryScan[], useTrash: boolean): CleanCall[] {
  const files = selected.filter((c) => c.kind !== 'trash').map((c) => c.id);
  const trash = selected.filter((c) => c.kind === 'trash').map((c) => c.id);
  const calls: CleanCall[] = [];
  if (files.length > 0) calls.push({ ids: files, useTrash });
  if (trash.length > 0) calls.push({ ids: trash, useTrash: false });
  return calls;
}

export const selectedBytes = (s: CleanerState): number =>
  selectedCategories(s).reduce((sum, c) => sum + c.bytes, 0);

export interface CleanTotals {
  freed: number;
  removed: number;
  skipped: number;
  movedToTrash: boolean;
}

export function cleanTotals(results: CleanResult[]): CleanTotals {
  return {
    freed: results.reduce((s, r) => s + r.bytes_freed, 0),
    removed: results.reduce((s, r) => s + r.files_removed, 0),
    skipped: results.reduce((s, r) => s + r.files_skipped, 0),
    movedToTrash: results.some((r) => r.moved_to_trash),
  };
}

/** "scanned in 2.4s": the duration in seconds with exactly one decimal. */
export const durationSeconds = (ms: number): string => (ms / 1000).toFixed(1);
