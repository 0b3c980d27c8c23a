// The cleaner's scan -> review -> clean flow, held above the screens: a scan or clean keeps
// running and its outcome stays when the user switches tabs and comes back.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { Unsubscribe } from '../api/transport';
import type { CleanResult, ListedEntry, ScanSummary } from '../api/types';
import {
  categoryTotals,
  cleanCalls,
  cleanerReducer,
  deletesForGood,
  emptyTrashQuestion,
  initialCleanerState,
  noTrashWarning,
  permanentQuestion,
  selectedCategories,
  selectedTrash,
  type CleanerAction,
} from '../lib/cleaner';
import { errorText, formatBytes } from '../lib/format';
import { applyCleanToLastScan, applyRescan, markStale, saveLastScan, saveTicked } from '../lib/lastScan';
import type { Dialogs } from './dialogs';
import type { SettingsStore } from './settings';

type CleanerClient = Pick<
  BackendClient,
  'scan' | 'onScanProgress' | 'scanCancel' | 'clean' | 'onCleanProgress' | 'cleanCancel' | 'restoreLastClean'
>;

/** What the next clean would take, per ticked category. */
export type Ticked = Record<string, number>;

/**
 * Where the dashboard's figures are kept between visits and restarts. The lifetime tally is not
 * among them: the back end counts it from the history every clean and undo writes.
 */
export interface CleanerEffects {
  /** Keeps the finished scan for the dashboard; returns when it finished. */
  scanStored: (summary: ScanSummary, ticked: Ticked) => number;
  cleaned: (results: CleanResult[]) => void;
  ticked: (ticked: Ticked) => void;
  /** An undo put files back in these categories. */
  stale: (ids: string[]) => void;
  /** These categories were measured again. */
  rescanned: (summary: ScanSummary) => void;
}

export const storageEffects: CleanerEffects = {
  scanStored: (summary, ticked) => saveLastScan(summary, Date.now(), undefined, ticked).at,
  cleaned: (results) => void applyCleanToLastScan(results),
  ticked: (ticked) => void saveTicked(ticked),
  stale: (ids) => void markStale(ids),
  rescanned: (summary) => void applyRescan(summary),
};

const tickedOf = (s: Parameters<typeof selectedCategories>[0]): Ticked =>
  Object.fromEntries(selectedCategories(s).map((c) => [c.id, categoryTotals(s, c).bytes]));

export function createCleaner(
  client: CleanerClient,
  settings: SettingsStore,
  dialogs: Pick<Dialogs, 'confirm'>,
  effects: CleanerEffects = storageEffects,
  /** "Trash" or "Recycle Bin", once the platform is known. */
  bin: () => string = () => 'Trash',
) {
  const state = signal(initialCleanerState);
  /** When the last scan that answered finished (ms since the epoch), for the top bar. */
  const lastScanAt = signal<number | null>(null);
  /** Counts changes of the stored figures, so the dashboard reads them again. */
  const storedChanges = signal(0);
  const stored = (change: () => void) => {
    change();
    storedChanges.value++;
  };
  /** After a change of the ticks: the dashboard's total follows what the next clean would take. */
  const keepTicked = () => {
    if (state.value.phase === 'results') stored(() => effects.ticked(tickedOf(state.value)));
  };
  // Only the newest scan may change the state.
  let generation = 0;

  const dispatch = (action: CleanerAction) => {
    state.value = cleanerReducer(state.value, action);
  };

  async function startScan(): Promise<void> {
    const mine = ++generation;
    const current = () => mine === generation;
    dispatch({ type: 'scanStarted' });
    // The remembered ticks are read beside the scan; without them every category has its default.
    const remembered = settings.load();
    let unsubscribe: Unsubscribe;
    try {
      // The listener must be in place before the scan starts, or its first events are lost.
      unsubscribe = await client.onScanProgress((payload) => {
        if (current()) dispatch({ type: 'progress', payload });
      });
    } catch (e) {
      if (current()) dispatch({ type: 'scanFailed', error: errorText(e) });
      return;
    }
    try {
      const summary = await client.scan();
      const unselected = (await remembered)?.unselected ?? [];
      if (current()) {
        dispatch({ type: 'scanSucceeded', summary, unselected });
        stored(() => (lastScanAt.value = effects.scanStored(summary, tickedOf(state.value))));
      }
    } catch (e) {
      if (current()) dispatch({ type: 'scanFailed', error: errorText(e) });
    } finally {
      unsubscribe();
    }
  }

  /** Ticks or unticks a category, and remembers the choice for the next scans. */
  async function setSelected(id: string, value: boolean): Promise<void> {
    dispatch({ type: 'setSelected', id, value });
    keepTicked();
    await settings.setTicked(id, value);
  }

  /** Takes a listed file or folder out of this clean only. */
  const leaveOut = (id: string, entry: ListedEntry) => {
    dispatch({ type: 'leaveOut', id, entry: { path: entry.path, bytes: entry.bytes, files: entry.files, kept: false } });
    keepTicked();
  };

  const takeBack = (id: string, path: string) => {
    dispatch({ type: 'takeBack', id, path });
    keepTicked();
  };

  /** Adds a listed file or folder to the keep list: out of this clean and of every later one. */
  async function keepForGood(id: string, entry: ListedEntry): Promise<boolean> {
    const saved = await settings.keep(entry.path);
    if (saved === null) return false;
    dispatch({ type: 'leaveOut', id, entry: { path: entry.path, bytes: entry.bytes, files: entry.files, kept: true } });
    keepTicked();
    return true;
  }

  /**
   * The dock's button: a clean that deletes for good is asked about first, in words that say
   * it cannot be undone; a clean to the Trash can be undone and starts at once.
   */
  async function requestClean(): Promise<void> {
    const first = state.value;
    if (first.phase !== 'results' || selectedCategories(first).length === 0) return;
    // Emptying the Trash cannot be undone: asked first, and a "no" cleans nothing at all.
    const trash = selectedTrash(first);
    if (trash.length > 0 && !(await dialogs.confirm(emptyTrashQuestion(trash, bin()), { confirmLabel: `Empty ${bin()}`, danger: true })))
      return;
    // The answer may come after the user left the results (a rescan): nothing is cleaned then.
    const s = state.value;
    const selected = selectedCategories(s).filter((c) => c.kind !== 'trash');
    if (s.phase !== 'results' || selectedCategories(s).length === 0) return;
    let question: string | null = null;
    if (selected.length === 0) {
      // Only the Trash itself, agreed to above.
    } else if (!s.useTrash) {
      const files = selected.reduce((n, c) => n + categoryTotals(s, c).files, 0);
      const bytes = selected.reduce((n, c) => n + categoryTotals(s, c).bytes, 0);
      question = permanentQuestion(files, formatBytes(bytes), selected.length);
    } else {
      const noTrash = selected.filter((c) => deletesForGood(s, c));
      if (noTrash.length > 0)
        question = `${noTrashWarning(bin())}\n${noTrash.map((c) => c.name).join(', ')}\nThis cannot be undone.`;
    }
    if (question !== null) {
      const label = s.useTrash ? 'Clean and delete for good' : 'Delete permanently';
      if (!(await dialogs.confirm(question, { confirmLabel: label, danger: true }))) return;
    }
    await startClean();
  }

  async function startClean(): Promise<void> {
    const s = state.value;
    const selected = selectedCategories(s);
    if (s.phase !== 'results' || selected.length === 0) return;
    dispatch({ type: 'cleanStarted' });
    let unsubscribe: Unsubscribe = () => {};
    try {
      unsubscribe = await client.onCleanProgress((payload) => dispatch({ type: 'cleanProgress', payload }));
      // Categories without a Trash go in a call of their own (see cleanCalls).
      const results: CleanResult[] = [];
      for (const call of cleanCalls(s)) {
        results.push(...(await client.clean(call.ids, call.useTrash, call.exclude)));
        // A stopped clean does not go on with the next call.
        if (results.some((r) => r.cancelled)) break;
      }
      stored(() => effects.cleaned(results));
      dispatch({ type: 'cleanSucceeded', results });
    } catch (e) {
      dispatch({ type: 'cleanFailed', error: errorText(e) });
    } finally {
      unsubscribe();
    }
  }

  /** "Stop": the running scan or clean ends between two files; what it did so far is shown. */
  async function stop(): Promise<void> {
    const phase = state.value.phase;
    if (phase !== 'scanning' && phase !== 'cleaning') return;
    dispatch({ type: 'stopping' });
    try {
      await (phase === 'scanning' ? client.scanCancel() : client.cleanCancel());
    } catch {
      // Nothing was running any more: the answer on its way shows the outcome.
    }
  }

  /**
   * Puts back what the last Trash clean moved, and keeps what came back for the done screen.
   * The categories it touched hold files again: their stored figures are marked out of date and
   * measured again, so the dashboard never shows "0 B" where the files are back.
   */
  async function undo(): Promise<void> {
    const s = state.value;
    if (s.phase !== 'done' || s.undo.kind !== 'none') return;
    const touched = s.cleanResults.filter((r) => r.moved_to_trash && r.files_removed > 0).map((r) => r.category_id);
    dispatch({ type: 'undoStarted' });
    let result;
    try {
      result = await client.restoreLastClean();
    } catch (e) {
      dispatch({ type: 'undoFailed', error: errorText(e) });
      return;
    }
    dispatch({ type: 'undoDone', result });
    if (result.restored === 0 || touched.length === 0) return;
    stored(() => effects.stale(touched));
    rescanning.value = true;
    try {
      const summary = await client.scan(touched);
      // A stopped measurement tells nothing: the figures stay marked until the next scan.
      if (!summary.cancelled) stored(() => effects.rescanned(summary));
    } catch {
      // Likewise: the dashboard keeps saying these figures are out of date.
    } finally {
      rescanning.value = false;
    }
  }

  /** Measuring again the categories an undo put files back in. */
  const rescanning = signal(false);

  return {
    state,
    lastScanAt,
    storedChanges,
    rescanning,
    dispatch,
    startScan,
    setSelected,
    leaveOut,
    takeBack,
    keepForGood,
    requestClean,
    startClean,
    stop,
    undo,
  };
}

export type Cleaner = ReturnType<typeof createCleaner>;
