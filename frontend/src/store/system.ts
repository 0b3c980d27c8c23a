// The "System files" group's flow, held above the screens like the user's clean: measured with
// the scan, cleaned by its own button through the administrator's step, item by item.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { Unsubscribe } from '../api/transport';
import type { SystemItemClean, SystemItemScan } from '../api/types';
import { errorText } from '../lib/format';
import { chosenItems, confirmText, defaultSelection, systemFreed } from '../lib/systemFiles';
import { addToTally } from '../lib/tally';
import type { Dialogs } from './dialogs';

type SystemClient = Pick<BackendClient, 'systemScan' | 'systemClean' | 'onSystemProgress'>;

export type SystemPhase = 'idle' | 'scanning' | 'ready' | 'cleaning' | 'done';

export interface SystemState {
  phase: SystemPhase;
  items: SystemItemScan[];
  selection: Record<string, boolean>;
  /** The items of the running clean, in order, and how many of them are done. */
  cleaning: string[];
  done: number;
  results: SystemItemClean[];
  /** A plain message: the permission not given, refused, or why the step failed. */
  message: string | null;
}

export const initialSystemState: SystemState = {
  phase: 'idle',
  items: [],
  selection: {},
  cleaning: [],
  done: 0,
  results: [],
  message: null,
};

export interface SystemEffects {
  /** Counts what a system clean freed, apart from the user's cleans. */
  cleaned: (freed: { bytes: number; files: number }) => void;
}

export const tallyEffects: SystemEffects = {
  cleaned: ({ bytes, files }) => addToTally({ systemBytesFreed: bytes, systemFilesRemoved: files }),
};

export function createSystemFiles(client: SystemClient, dialogs: Pick<Dialogs, 'confirm'>, effects: SystemEffects = tallyEffects) {
  const state = signal<SystemState>(initialSystemState);
  let generation = 0;

  /** `elevated`: measures through the administrator's step what the user may not read. */
  async function scan(elevated = false): Promise<void> {
    if (state.value.phase === 'cleaning') return;
    const mine = ++generation;
    const before = state.value;
    state.value = { ...initialSystemState, phase: 'scanning' };
    try {
      const answer = await client.systemScan(elevated);
      if (mine !== generation) return;
      // Without the permission the figures measured before stay, with the reason beside them.
      if (elevated && answer.outcome !== 'done') {
        state.value = { ...before, phase: 'ready', message: answer.message };
        return;
      }
      state.value = {
        ...initialSystemState,
        phase: 'ready',
        items: answer.items,
        // Measuring again with the permission keeps what the user ticked meanwhile.
        selection: elevated ? { ...defaultSelection(answer.items), ...before.selection } : defaultSelection(answer.items),
        message: answer.outcome === 'done' ? null : answer.message,
      };
    } catch (e) {
      if (mine !== generation) return;
      state.value = { ...initialSystemState, phase: 'ready', message: errorText(e) };
    }
  }

  function setSelected(id: string, value: boolean) {
    if (state.value.phase !== 'ready' && state.value.phase !== 'done') return;
    state.value = { ...state.value, selection: { ...state.value.selection, [id]: value } };
  }

  async function clean(): Promise<void> {
    const current = state.value;
    if (current.phase !== 'ready' && current.phase !== 'done') return;
    const chosen = chosenItems(current.items, current.selection);
    if (chosen.length === 0) return;
    const agreed = await dialogs.confirm(confirmText(chosen), { confirmLabel: 'Clean system files', danger: true });
    if (!agreed) return;
    const ids = chosen.map((i) => i.id);
    ++generation;
    state.value = { ...state.value, phase: 'cleaning', cleaning: ids, done: 0, results: [], message: null };
    let unsubscribe: Unsubscribe | undefined;
    try {
      unsubscribe = await client.onSystemProgress((p) => {
        if (state.value.phase !== 'cleaning') return;
        state.value = { ...state.value, done: p.done, results: [...state.value.results, p.item as SystemItemClean] };
      });
      const answer = await client.systemClean(ids);
      const results = answer.items;
      state.value = {
        ...state.value,
        phase: 'done',
        results,
        done: results.length,
        message: answer.outcome === 'done' ? null : answer.message,
      };
      const freed = systemFreed(results);
      if (freed.bytes > 0 || freed.files > 0) effects.cleaned(freed);
    } catch (e) {
      state.value = { ...state.value, phase: 'done', message: errorText(e) };
    } finally {
      unsubscribe?.();
    }
  }

  return { state, scan, setSelected, clean };
}

export type SystemFilesStore = ReturnType<typeof createSystemFiles>;
