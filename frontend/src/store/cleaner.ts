// The cleaner's scan -> review -> clean flow, held above the screens: a scan or clean keeps
// running and its outcome stays when the user switches tabs and comes back.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { Unsubscribe } from '../api/transport';
import type { CleanResult } from '../api/types';
import { cleanCalls, cleanerReducer, cleanTotals, initialCleanerState, selectedCategories, type CleanerAction } from '../lib/cleaner';
import { errorText } from '../lib/format';
import { applyCleanToLastScan, saveLastScan } from '../lib/lastScan';
import { addToTally } from '../lib/tally';

type CleanerClient = Pick<BackendClient, 'scan' | 'onScanProgress' | 'clean'>;

export interface CleanerEffects {
  /** Keeps the finished scan for the dashboard; returns when it finished. */
  scanStored: (summary: Parameters<typeof saveLastScan>[0]) => number;
  cleaned: (results: Parameters<typeof applyCleanToLastScan>[0]) => void;
}

export const storageEffects: CleanerEffects = {
  scanStored: (summary) => saveLastScan(summary, Date.now()).at,
  cleaned: (results) => {
    const totals = cleanTotals(results);
    addToTally(totals.freed, totals.removed);
    applyCleanToLastScan(results);
  },
};

export function createCleaner(client: CleanerClient, effects: CleanerEffects = storageEffects) {
  const state = signal(initialCleanerState);
  /** When the last scan that answered finished (ms since the epoch), for the top bar. */
  const lastScanAt = signal<number | null>(null);
  // Only the newest scan may change the state.
  let generation = 0;

  const dispatch = (action: CleanerAction) => {
    state.value = cleanerReducer(state.value, action);
  };

  async function startScan(): Promise<void> {
    const mine = ++generation;
    const current = () => mine === generation;
    dispatch({ type: 'scanStarted' });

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
      if (current()) {
        lastScanAt.value = effects.scanStored(summary);
        dispatch({ type: 'scanSucceeded', summary });
      }
    } catch (e) {
      if (current()) dispatch({ type: 'scanFailed', error: errorText(e) });
    } finally {
      unsubscribe();
    }
  }

  async function startClean(): Promise<void> {
    const s = state.value;
    const selected = selectedCategories(s);
    if (s.phase !== 'results' || selected.length === 0) return;
    dispatch({ type: 'cleanStarted' });
    try {
      // Categories without a Trash go in a call of their own (see cleanCalls).
      const results: CleanResult[] = [];
      for (const call of cleanCalls(s)) results.push(...(await client.clean(call.ids, call.useTrash)));
      effects.cleaned(results);
      dispatch({ type: 'cleanSucceeded', results });
    } catch (e) {
      dispatch({ type: 'cleanFailed', error: errorText(e) });
    }
  }

  return { state, lastScanAt, dispatch, startScan, startClean };
}

export type Cleaner = ReturnType<typeof createCleaner>;
