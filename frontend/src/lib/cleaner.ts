// State of the cleaner screen as a pure reducer, so that its transitions and derived values
// can be checked without a page.
import type { CategoryScan, CleanResult, ScanProgress, ScanSummary, SkipReasons } from '../api/types';
import { formatBytes, formatCount } from './format';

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

/** What the page asks before the selected Trash categories are emptied for good. */
export function emptyTrashQuestion(trash: CategoryScan[], bin: string): string {
  const bytes = trash.reduce((n, c) => n + c.bytes, 0);
  const files = trash.reduce((n, c) => n + c.files, 0);
  return `Empty the ${bin}? ${formatCount(files)} files (${formatBytes(bytes)}) in the ${bin} will be deleted permanently. This cannot be undone.`;
}

export const selectedBytes = (s: CleanerState): number =>
  selectedCategories(s).reduce((sum, c) => sum + c.bytes, 0);

/** What the results card of a category says when "Move to Trash" is on and its drive has none. */
export const noTrashWarning = (bin: string): string =>
  `These files can't go to the ${bin} on this drive; cleaning deletes them for good.`;

/**
 * Whether cleaning this file category with the current choice would delete instead of recycle
 * (the Trash categories are asked about on their own).
 */
export const deletesForGood = (s: CleanerState, c: CategoryScan): boolean => s.useTrash && c.kind !== 'trash' && !c.trash_supported;

/**
 * The clean calls for the selection, in order: with "Move to Trash" on, the categories whose
 * drives have a Trash go there, and the others (only after the user confirmed it) in a second
 * call that deletes them for good. The categories that empty the Trash come last, in a call of
 * their own that deletes (after the user agreed to empty it), never mixed into a Trash clean.
 * The back end itself never deletes what it was asked to recycle.
 */
export function cleanCalls(s: CleanerState): { ids: string[]; useTrash: boolean }[] {
  const selected = selectedCategories(s);
  const files = selected.filter((c) => c.kind !== 'trash');
  const trash = { ids: selected.filter((c) => c.kind === 'trash').map((c) => c.id), useTrash: false };
  const calls = s.useTrash
    ? [
        { ids: files.filter((c) => !deletesForGood(s, c)).map((c) => c.id), useTrash: true },
        { ids: files.filter((c) => deletesForGood(s, c)).map((c) => c.id), useTrash: false },
        trash,
      ]
    : [{ ids: files.map((c) => c.id), useTrash: false }, trash];
  return calls.filter((c) => c.ids.length > 0);
}

export interface CleanTotals {
  freed: number;
  removed: number;
  skipped: number;
  movedToTrash: boolean;
  /** Files removed by a call that deleted them for good. */
  deleted: number;
  reasons: SkipReasons;
}

export function cleanTotals(results: CleanResult[]): CleanTotals {
  const sum = (f: (r: CleanResult) => number) => results.reduce((s, r) => s + f(r), 0);
  return {
    freed: sum((r) => r.bytes_freed),
    removed: sum((r) => r.files_removed),
    skipped: sum((r) => r.files_skipped),
    movedToTrash: results.some((r) => r.moved_to_trash),
    deleted: sum((r) => (r.moved_to_trash ? 0 : r.files_removed)),
    reasons: {
      in_use: sum((r) => r.skipped?.in_use ?? 0),
      no_trash: sum((r) => r.skipped?.no_trash ?? 0),
      denied: sum((r) => r.skipped?.denied ?? 0),
      changed: sum((r) => r.skipped?.changed ?? 0),
    },
  };
}

/** "12 skipped: 10 in use, 2 can't go to the Trash on this drive"; empty when nothing was skipped. */
export function skipSummary(t: CleanTotals, bin: string, count: (n: number) => string = String): string {
  if (t.skipped === 0) return '';
  const parts = [
    [t.reasons.in_use, 'in use'],
    [t.reasons.no_trash, `can't go to the ${bin} on this drive`],
    [t.reasons.denied, 'access denied'],
    [t.reasons.changed, 'changed since the scan'],
  ]
    .filter(([n]) => (n as number) > 0)
    .map(([n, why]) => `${count(n as number)} ${why}`);
  return parts.length > 0 ? `${count(t.skipped)} skipped: ${parts.join(', ')}` : `${count(t.skipped)} skipped`;
}

/** "scanned in 2.4s": the duration in seconds with exactly one decimal. */
export const durationSeconds = (ms: number): string => (ms / 1000).toFixed(1);
