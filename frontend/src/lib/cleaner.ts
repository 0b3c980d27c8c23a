// State of the cleaner screen as a pure reducer, so that its transitions and derived values
// can be checked without a page.
import type { CategoryScan, CleanProgress, CleanResult, RestoreResult, ScanProgress, ScanSummary, SkipReasons } from '../api/types';
import { formatBytes, plural, sizeUnits, type SizeUnits } from './format';

export type Phase = 'idle' | 'scanning' | 'results' | 'cleaning' | 'done';

/** A file or folder the user took out of this clean (unticked, or kept for good). */
export interface LeftOut {
  path: string;
  bytes: number;
  files: number;
  /** Added to the keep list as well: no clean will ever take it. */
  kept: boolean;
}

/** The undo of the last Trash clean, as the done screen shows it. */
export type UndoState =
  | { kind: 'none' }
  | { kind: 'running' }
  | { kind: 'done'; result: RestoreResult }
  | { kind: 'failed'; error: string };

export interface CleanerState {
  phase: Phase;
  progress: ScanProgress | null;
  summary: ScanSummary | null;
  selection: Record<string, boolean>;
  expanded: string | null;
  useTrash: boolean;
  error: string | null;
  cleanResults: CleanResult[];
  /** Per category: what is left out of this clean. Reset by every scan. */
  leftOut: Record<string, LeftOut[]>;
  /** The last "clean://progress" of each category of the running clean, and the one being cleaned. */
  cleanProgress: Record<string, CleanProgress>;
  cleaningId: string | null;
  /** "Stop" was pressed: the scan or clean ends at its next file or folder. */
  stopping: boolean;
  undo: UndoState;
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
  leftOut: {},
  cleanProgress: {},
  cleaningId: null,
  stopping: false,
  undo: { kind: 'none' },
};

/**
 * Whether a category is ticked after a scan: the catalogue's default (personal files such as
 * old downloads are never ticked by themselves), unless the user unticked it before.
 */
export function tickedAfterScan(c: CategoryScan, unselected: readonly string[]): boolean {
  const byDefault = c.selected_by_default ?? c.id !== 'downloads';
  return c.bytes > 0 && byDefault && !unselected.includes(c.id);
}

/**
 * File categories the user should look at before they go: never ticked by default. (Emptying
 * the Trash is not ticked by default either, but it has a question of its own.)
 */
export const needsReview = (c: CategoryScan): boolean => c.kind !== 'trash' && !(c.selected_by_default ?? c.id !== 'downloads');

export type CleanerAction =
  | { type: 'scanStarted' }
  | { type: 'progress'; payload: ScanProgress }
  | { type: 'scanSucceeded'; summary: ScanSummary; unselected?: readonly string[] }
  | { type: 'scanFailed'; error: string }
  | { type: 'toggleSelected'; id: string }
  | { type: 'setSelected'; id: string; value: boolean }
  | { type: 'toggleExpanded'; id: string }
  | { type: 'setUseTrash'; value: boolean }
  | { type: 'leaveOut'; id: string; entry: LeftOut }
  | { type: 'takeBack'; id: string; path: string }
  | { type: 'cleanStarted' }
  | { type: 'cleanProgress'; payload: CleanProgress }
  | { type: 'stopping' }
  | { type: 'cleanSucceeded'; results: CleanResult[] }
  | { type: 'cleanFailed'; error: string }
  | { type: 'undoStarted' }
  | { type: 'undoDone'; result: RestoreResult }
  | { type: 'undoFailed'; error: string }
  | { type: 'showDashboard' };

/** Whether `path` is `folder` or lies below it (whole components; either separator). */
export function within(path: string, folder: string): boolean {
  if (path === folder) return true;
  const base = folder.replace(/[\\/]+$/, '');
  return path.startsWith(base) && (path[base.length] === '/' || path[base.length] === '\\');
}

/** The left-out entry that covers `path` (it, or a folder above it), if any. */
export const leftOutCovering = (list: readonly LeftOut[] | undefined, path: string): LeftOut | undefined =>
  list?.find((e) => within(path, e.path));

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
        selection: Object.fromEntries(action.summary.categories.map((c) => [c.id, tickedAfterScan(c, action.unselected ?? [])])),
        expanded: null,
        leftOut: {},
        stopping: false,
      };
    case 'scanFailed':
      if (state.phase !== 'scanning') return state;
      return { ...state, phase: 'idle', error: action.error, stopping: false };
    case 'toggleSelected':
      return { ...state, selection: { ...state.selection, [action.id]: !state.selection[action.id] } };
    case 'setSelected':
      return { ...state, selection: { ...state.selection, [action.id]: action.value } };
    case 'leaveOut': {
      if (state.phase !== 'results') return state;
      // A folder left out takes the entries below it with it, so nothing is counted twice.
      const list = (state.leftOut[action.id] ?? []).filter((e) => !within(e.path, action.entry.path));
      return { ...state, leftOut: { ...state.leftOut, [action.id]: [...list, action.entry] } };
    }
    case 'takeBack': {
      if (state.phase !== 'results') return state;
      const list = (state.leftOut[action.id] ?? []).filter((e) => e.path !== action.path || e.kept);
      return { ...state, leftOut: { ...state.leftOut, [action.id]: list } };
    }
    case 'toggleExpanded':
      return { ...state, expanded: state.expanded === action.id ? null : action.id };
    case 'setUseTrash':
      return { ...state, useTrash: action.value };
    case 'cleanStarted':
      if (state.phase !== 'results' || selectedCategories(state).length === 0) return state;
      return { ...state, phase: 'cleaning', error: null, cleanProgress: {}, cleaningId: null, stopping: false, undo: { kind: 'none' } };
    case 'cleanProgress':
      if (state.phase !== 'cleaning') return state;
      return {
        ...state,
        cleanProgress: { ...state.cleanProgress, [action.payload.category_id]: action.payload },
        cleaningId: action.payload.category_id,
      };
    case 'stopping':
      return state.phase === 'cleaning' || state.phase === 'scanning' ? { ...state, stopping: true } : state;
    case 'cleanSucceeded':
      if (state.phase !== 'cleaning') return state;
      return { ...state, phase: 'done', cleanResults: action.results, stopping: false };
    case 'cleanFailed':
      if (state.phase !== 'cleaning') return state;
      // Back to the review with the same boxes checked, so the user can try again.
      return { ...state, phase: 'results', error: action.error, stopping: false };
    case 'undoStarted':
      return state.phase === 'done' && state.undo.kind === 'none' ? { ...state, undo: { kind: 'running' } } : state;
    case 'undoDone':
      return state.undo.kind === 'running' ? { ...state, undo: { kind: 'done', result: action.result } } : state;
    case 'undoFailed':
      return state.undo.kind === 'running' ? { ...state, undo: { kind: 'failed', error: action.error } } : state;
    case 'showDashboard':
      // The outcome shown is over; a running scan or clean goes on being shown.
      return state.phase === 'results' || state.phase === 'done' ? { ...state, phase: 'idle', expanded: null } : state;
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

/** What the clean of a category would take now: the scan's figures less what was left out. */
export function categoryTotals(s: CleanerState, c: CategoryScan): { bytes: number; files: number } {
  const out = s.leftOut[c.id] ?? [];
  const bytes = out.reduce((n, e) => n + e.bytes, 0);
  const files = out.reduce((n, e) => n + e.files, 0);
  return { bytes: Math.max(0, c.bytes - bytes), files: Math.max(0, c.files - files) };
}

/**
 * The size of a category's files as the card says it: their lengths, and where the space they
 * take on the disk differs much (many small files in whole blocks, sparse files), that too, so the
 * card and Disk Usage never seem to disagree: "1.7 MB in files, 83 MB on disk". Shown for the
 * scan's whole figure only; with files left out the disk's share of them is not known.
 */
export function sizeText(s: CleanerState, c: CategoryScan, units: SizeUnits = sizeUnits()): { size: string; disk: string } {
  const { bytes } = categoryTotals(s, c);
  const onDisk = c.allocated;
  const whole = (s.leftOut[c.id] ?? []).length === 0;
  const apart = onDisk !== undefined && Math.abs(onDisk - bytes) >= 1_000_000 && (onDisk > bytes * 1.25 || bytes > onDisk * 1.25);
  return { size: formatBytes(bytes, units), disk: whole && apart ? `in files, ${formatBytes(onDisk, units)} on disk` : '' };
}

/** The selected categories that empty the Trash for good: the page asks before it cleans them. */
export const selectedTrash = (s: CleanerState): CategoryScan[] => selectedCategories(s).filter((c) => c.kind === 'trash');

/** What the page asks before the selected Trash categories are emptied for good. */
export function emptyTrashQuestion(trash: CategoryScan[], bin: string, units: SizeUnits = sizeUnits()): string {
  const bytes = trash.reduce((n, c) => n + c.bytes, 0);
  const files = trash.reduce((n, c) => n + c.files, 0);
  return `Empty the ${bin}? ${plural(files, 'file')} (${formatBytes(bytes, units)}) in the ${bin} will be deleted permanently. This cannot be undone.`;
}

export const selectedBytes = (s: CleanerState): number =>
  selectedCategories(s).reduce((sum, c) => sum + categoryTotals(s, c).bytes, 0);

export const selectedFiles = (s: CleanerState): number =>
  selectedCategories(s).reduce((sum, c) => sum + categoryTotals(s, c).files, 0);

/** The paths left out of the clean of the selected categories. */
export const excludedPaths = (s: CleanerState): string[] =>
  selectedCategories(s).flatMap((c) => (s.leftOut[c.id] ?? []).map((e) => e.path));

/** The question asked before a clean that deletes for good. */
export const permanentQuestion = (files: number, size: string, areas: number): string =>
  `Delete ${plural(files, 'file')} (${size}) from ${plural(areas, 'area')} permanently? This cannot be undone.`;

/**
 * Files of a category the running clean has reported on. Its `files_total` grows while its walk
 * is still finding files, so the category being cleaned counts at least what the scan found (the
 * page would otherwise read "2,304 of 2,304" with most of the work ahead); a finished one counts
 * its own final figure.
 */
function reportedTotal(s: CleanerState, p: CleanProgress): number {
  if (p.category_id !== s.cleaningId) return p.files_total;
  const c = s.summary?.categories.find((k) => k.id === p.category_id);
  return Math.max(p.files_total, p.files_done, c ? categoryTotals(s, c).files : 0);
}

/** The category being cleaned: files done of files to do. */
export function cleanCount(s: CleanerState): { done: number; total: number } | null {
  const p = s.cleaningId !== null ? s.cleanProgress[s.cleaningId] : undefined;
  return p ? { done: p.files_done, total: reportedTotal(s, p) } : null;
}

/**
 * The running clean's figures over the whole operation, all its categories: files and bytes done
 * of those to do. The bar and the figures beside it all count these.
 */
export function cleanOverall(s: CleanerState): { done: number; total: number; bytes: number; bytesTotal: number } {
  const reports = Object.values(s.cleanProgress);
  const done = reports.reduce((n, p) => n + p.files_done, 0);
  const bytes = reports.reduce((n, p) => n + p.bytes_done, 0);
  // The scan's figure of each category, or what its clean did already where that is more.
  const bytesTotal = selectedCategories(s).reduce((n, c) => n + Math.max(categoryTotals(s, c).bytes, s.cleanProgress[c.id]?.bytes_done ?? 0), 0);
  // Categories not reported yet count with the scan's figures; reported ones with their own.
  const pending = selectedCategories(s)
    .filter((c) => !(c.id in s.cleanProgress))
    .reduce((n, c) => n + categoryTotals(s, c).files, 0);
  const total = reports.reduce((n, p) => n + reportedTotal(s, p), 0) + pending;
  return { done, total: Math.max(total, done), bytes, bytesTotal: Math.max(bytesTotal, bytes) };
}

/**
 * How the selected clean splits: what goes to the Trash (and can be brought back) and what is
 * deleted for good (the Trash itself emptied, areas whose drive has no Trash, or every area when
 * "Move to Trash" is off). The dock says both, so no ticked part is called recoverable.
 */
export function recoverableSplit(s: CleanerState): { recoverable: number; forGood: number } {
  let recoverable = 0;
  let forGood = 0;
  for (const c of selectedCategories(s)) {
    const bytes = categoryTotals(s, c).bytes;
    if (s.useTrash && c.kind !== 'trash' && !deletesForGood(s, c)) recoverable += bytes;
    else forGood += bytes;
  }
  return { recoverable, forGood };
}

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
export function cleanCalls(s: CleanerState): { ids: string[]; useTrash: boolean; exclude: string[] }[] {
  const selected = selectedCategories(s);
  const call = (list: CategoryScan[], useTrash: boolean) => ({
    ids: list.map((c) => c.id),
    useTrash,
    exclude: list.flatMap((c) => (s.leftOut[c.id] ?? []).map((e) => e.path)),
  });
  const files = selected.filter((c) => c.kind !== 'trash');
  const trash = call(selected.filter((c) => c.kind === 'trash'), false);
  const calls = s.useTrash
    ? [call(files.filter((c) => !deletesForGood(s, c)), true), call(files.filter((c) => deletesForGood(s, c)), false), trash]
    : [call(files, false), trash];
  return calls.filter((c) => c.ids.length > 0);
}

export interface CleanTotals {
  /** Space given back on disk. */
  freed: number;
  removed: number;
  /** Of freed / removed: what went to the Trash and can be brought back. */
  trashedBytes: number;
  trashed: number;
  /** The clean was stopped before its end. */
  cancelled: boolean;
  skipped: number;
  movedToTrash: boolean;
  /** Files removed by a call that deleted them for good. */
  deleted: number;
  reasons: SkipReasons;
  /** Places the clean could not read, by kind of failure. */
  walkErrors: Record<string, number>;
}

/** What a category's clean gave back on disk (its files' blocks); its lengths from a back end that
 *  does not tell. */
export const freedOnDisk = (r: CleanResult): number => r.freed_on_disk ?? r.bytes_freed;

export function cleanTotals(results: CleanResult[]): CleanTotals {
  const sum = (f: (r: CleanResult) => number) => results.reduce((s, r) => s + f(r), 0);
  return {
    freed: sum(freedOnDisk),
    removed: sum((r) => r.files_removed),
    trashedBytes: sum((r) => (r.moved_to_trash ? freedOnDisk(r) : 0)),
    trashed: sum((r) => (r.moved_to_trash ? r.files_removed : 0)),
    cancelled: results.some((r) => r.cancelled),
    skipped: sum((r) => r.files_skipped),
    movedToTrash: results.some((r) => r.moved_to_trash),
    deleted: sum((r) => (r.moved_to_trash ? 0 : r.files_removed)),
    reasons: {
      in_use: sum((r) => r.skipped?.in_use ?? 0),
      no_trash: sum((r) => r.skipped?.no_trash ?? 0),
      denied: sum((r) => r.skipped?.denied ?? 0),
      changed: sum((r) => r.skipped?.changed ?? 0),
    },
    walkErrors: results.reduce<Record<string, number>>((all, r) => {
      for (const [why, n] of Object.entries(r.walk_errors ?? {})) all[why] = (all[why] ?? 0) + n;
      return all;
    }, {}),
  };
}

const walkErrorWords: Record<string, string> = {
  denied: 'access denied',
  no_space: 'the disk is full',
  too_many_open: 'too many files open',
  io: 'the disk could not be read',
  name_too_long: 'name too long',
  other: 'other errors',
};

/** "3 places could not be read (2 the disk could not be read, 1 access denied); nothing in them
 *  was removed"; empty when the walk read everything. */
export function walkErrorSummary(errors: Record<string, number>, count: (n: number) => string = String): string {
  const entries = Object.entries(errors).filter(([, n]) => n > 0);
  const total = entries.reduce((s, [, n]) => s + n, 0);
  if (total === 0) return '';
  const parts = entries.map(([why, n]) => `${count(n)} ${walkErrorWords[why] ?? why}`);
  const places = total === 1 ? '1 place' : `${count(total)} places`;
  return `${places} could not be read (${parts.join(', ')}); nothing in ${total === 1 ? 'it' : 'them'} was removed`;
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
