// The other finds of the Duplicates screen (empty folders, empty files, broken links) and their
// move to the Trash and back, held above the screens like the duplicate search itself.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import { findRows, withoutRows, type FindRow } from '../lib/otherFinds';
import { errorText, plural } from '../lib/format';
import type { Dialogs } from './dialogs';

export interface OtherFindsState {
  searching: boolean;
  /** The folder of the search shown (as typed), or null before any. */
  searched: string | null;
  rows: FindRow[];
  unreadable: number;
  /** Finds the back end counted but did not list. */
  notListed: number;
  error: string;
  selected: string[];
  moving: boolean;
  notice: string;
  /** The rows as they were before the last move, while its undo is offered. */
  beforeMove: FindRow[] | null;
}

export const initialOtherFinds: OtherFindsState = {
  searching: false,
  searched: null,
  rows: [],
  unreadable: 0,
  notListed: 0,
  error: '',
  selected: [],
  moving: false,
  notice: '',
  beforeMove: null,
};

type Client = Pick<BackendClient, 'findOther' | 'trashWithLinks' | 'restoreLastClean'>;

export function createOtherFinds(client: Client, dialogs: Pick<Dialogs, 'alert' | 'confirm'>, bin: () => string = () => 'Trash') {
  const state = signal(initialOtherFinds);
  const patch = (p: Partial<OtherFindsState>) => (state.value = { ...state.value, ...p });

  async function search(folder: string, includeCaches: boolean): Promise<void> {
    if (state.value.searching) return;
    if (folder === '') {
      await dialogs.alert('Please enter a directory path to scan');
      return;
    }
    patch({ searching: true, error: '', notice: '' });
    try {
      const finds = await client.findOther(folder, includeCaches);
      patch({ searching: false, searched: folder, rows: findRows(finds), unreadable: finds.unreadable, notListed: finds.not_listed ?? 0, selected: [], beforeMove: null });
    } catch (e) {
      patch({ searching: false, searched: null, rows: [], selected: [], beforeMove: null, error: errorText(e) });
    }
  }

  function toggle(path: string) {
    const selected = new Set(state.value.selected);
    if (selected.has(path)) selected.delete(path);
    else selected.add(path);
    patch({ selected: [...selected] });
  }

  /** Ticks every row of one kind, or unticks them all when all are ticked. */
  function toggleKind(kind: FindRow['kind']) {
    const paths = state.value.rows.filter((r) => r.kind === kind).map((r) => r.path);
    const selected = new Set(state.value.selected);
    const all = paths.every((p) => selected.has(p));
    for (const p of paths) {
      if (all) selected.delete(p);
      else selected.add(p);
    }
    patch({ selected: [...selected] });
  }

  async function moveSelected(): Promise<void> {
    const { rows, selected, moving } = state.value;
    if (moving || selected.length === 0) return;
    const agreed = await dialogs.confirm(`Move ${plural(selected.length, 'selected item')} to the ${bin()}? Undo puts them back.`, {
      confirmLabel: `Move to ${bin()}`,
    });
    if (!agreed || state.value.moving) return;
    patch({ moving: true, notice: '' });
    try {
      const result = await client.trashWithLinks(selected);
      const failed = new Set(result.failed.map((f) => f.path));
      const gone = new Set(selected.filter((p) => !failed.has(p)));
      const stayed =
        result.failed.length === 0 ? '' : ` ${result.failed.length} stayed: ${result.failed.map((f) => `${f.path} (${f.reason})`).join('; ')}`;
      patch({
        moving: false,
        rows: withoutRows(rows, gone),
        selected: selected.filter((p) => failed.has(p)),
        beforeMove: result.moved > 0 ? rows : state.value.beforeMove,
        notice: `Moved ${plural(result.moved, 'item')} to the ${bin()}.${stayed}`,
      });
    } catch (e) {
      patch({ moving: false });
      await dialogs.alert(`Nothing was moved: ${errorText(e)}`);
    }
  }

  async function undo(): Promise<void> {
    const { beforeMove, moving } = state.value;
    if (beforeMove === null || moving) return;
    patch({ moving: true });
    try {
      const result = await client.restoreLastClean();
      const missing = new Set(result.conflicts);
      const conflicts = missing.size === 0 ? '' : ` ${plural(missing.size, 'item')} stayed in the ${bin()}: their place is taken.`;
      patch({
        moving: false,
        rows: withoutRows(beforeMove, missing),
        selected: [],
        beforeMove: null,
        notice: `Restored ${plural(result.restored, 'item')}.${conflicts}`,
      });
    } catch (e) {
      patch({ moving: false });
      await dialogs.alert(`They could not be put back: ${errorText(e)}`);
    }
  }

  return { state, search, toggle, toggleKind, clearSelection: () => patch({ selected: [] }), moveSelected, undo };
}
