// The duplicate search and the shred, held above the screens so that a search or shred that is
// still running, and its outcome, are there again when the user comes back to the view.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { DuplicateGroup, DuplicatesProgress } from '../api/types';
import {
  emptiedGroups,
  selectAllButOne,
  selectAllButOneEverywhere,
  selectedBytes,
  toggleCopy,
  withoutPaths,
  type KeepRule,
} from '../lib/duplicates';
import { errorText, formatBytes, plural } from '../lib/format';
import { shredQuestion, SHRED_RUNNING, shredSuccess } from '../lib/shredder';
import type { Dialogs } from './dialogs';

export interface DuplicatesState {
  /** The field's text. */
  folder: string;
  /** Search caches and the Trash too; left out unless asked for. */
  includeCaches: boolean;
  searching: boolean;
  /** The last progress of the running search, or null before its first report. */
  progress: DuplicatesProgress | null;
  /** A stop was asked for the running search. */
  stopping: boolean;
  /** The folder of the search whose outcome is shown (as typed), or null before any. */
  searched: string | null;
  groups: DuplicateGroup[];
  error: string;
  /** The ticked copies. */
  selected: string[];
  /** A move to the Trash (or its undo) is under way. */
  moving: boolean;
  /** What the last search stop, move or undo came to, in words. */
  notice: string;
  /** The sets as they were before the last move, while its undo is offered. */
  beforeMove: DuplicateGroup[] | null;
  /** Folders holding the originals, in the order listed: their copies are never ticked. */
  originals: string[];
  /** The folder (as typed) the originals were chosen or loaded for, or null before any. */
  originalsFor: string | null;
  /** The running search is held. */
  paused: boolean;
  /** The last finished search's final progress (files remembered among them), or null. */
  lastProgress: DuplicatesProgress | null;
}

export const initialDuplicates: DuplicatesState = {
  folder: '',
  includeCaches: false,
  searching: false,
  progress: null,
  stopping: false,
  searched: null,
  groups: [],
  error: '',
  selected: [],
  moving: false,
  notice: '',
  beforeMove: null,
  originals: [],
  originalsFor: null,
  paused: false,
  lastProgress: null,
};

/** What the page says when the back end reports a stopped search. */
export const SEARCH_STOPPED = 'The search was stopped.';

type DuplicatesClient = Pick<
  BackendClient,
  | 'findDuplicates'
  | 'onDuplicatesProgress'
  | 'duplicatesCancel'
  | 'duplicatesPause'
  | 'duplicatesResume'
  | 'duplicatesOriginals'
  | 'trashPaths'
  | 'restoreLastClean'
  | 'openPath'
  | 'choosePath'
>;

/** The question asked before ticked copies go to the Trash. */
export function trashQuestion(count: number, bytes: string, bin = 'Trash'): string {
  return `Move ${plural(count, 'selected file')} (${bytes}) to the ${bin}? One copy of every set stays, and Undo puts them back.`;
}

/** `bin` names where moved files go on this system ("Trash", "Recycle Bin"). */
export function createDuplicates(client: DuplicatesClient, dialogs: Pick<Dialogs, 'alert' | 'confirm'>, bin: () => string = () => 'Trash') {
  const state = signal(initialDuplicates);
  const patch = (p: Partial<DuplicatesState>) => (state.value = { ...state.value, ...p });

  async function search(): Promise<void> {
    const { folder, searching, includeCaches } = state.value;
    if (searching) return;
    // Sent as typed: a folder name may really begin or end with spaces.
    if (folder === '') {
      await dialogs.alert('Please enter a directory path to scan');
      return;
    }
    patch({ searching: true, stopping: false, paused: false, progress: null, lastProgress: null, error: '', notice: '' });
    // The originals last used for this folder, unless the person chose some for it already.
    if (state.value.originalsFor !== folder) {
      let originals: string[] = [];
      try {
        originals = await client.duplicatesOriginals(folder);
      } catch {
        // None remembered: the search runs without originals.
      }
      patch({ originals, originalsFor: folder });
    }
    let unsubscribe: (() => void) | null = null;
    try {
      unsubscribe = await client.onDuplicatesProgress((progress) => {
        if (state.value.searching) patch({ progress });
      });
    } catch {
      // Without progress the search still runs; the page shows it as running.
    }
    try {
      const request = client.findDuplicates(folder, includeCaches, state.value.originals);
      // Paused while the originals were being looked up: the search starts unheld, so it is
      // held again right behind its start.
      if (state.value.paused) void client.duplicatesPause().catch(() => patch({ paused: false }));
      const groups = await request;
      patch({ searching: false, paused: false, searched: folder, groups, selected: [], beforeMove: null, lastProgress: state.value.progress });
    } catch (e) {
      const stopped = state.value.stopping;
      patch({
        searching: false,
        paused: false,
        searched: stopped ? null : folder,
        groups: [],
        selected: [],
        beforeMove: null,
        error: stopped ? '' : errorText(e),
        notice: stopped ? SEARCH_STOPPED : '',
      });
    } finally {
      unsubscribe?.();
      patch({ stopping: false });
    }
  }

  async function stop(): Promise<void> {
    if (!state.value.searching || state.value.stopping) return;
    patch({ stopping: true });
    try {
      await client.duplicatesCancel();
    } catch (e) {
      patch({ stopping: false });
      await dialogs.alert(`The search could not be stopped: ${errorText(e)}`);
    }
  }

  /** Holds the running search, or lets it go on. */
  async function setPaused(paused: boolean): Promise<void> {
    if (!state.value.searching || state.value.stopping) return;
    try {
      await (paused ? client.duplicatesPause() : client.duplicatesResume());
      patch({ paused });
    } catch (e) {
      await dialogs.alert(`The search could not be ${paused ? 'paused' : 'resumed'}: ${errorText(e)}`);
    }
  }

  /** Changes the folders of originals; shown sets are searched again under the new choice. */
  async function setOriginals(originals: string[]): Promise<void> {
    patch({ originals, originalsFor: state.value.folder });
    if (state.value.searched === state.value.folder && !state.value.searching) await search();
  }

  async function addOriginals(): Promise<void> {
    try {
      const chosen = await client.choosePath('folder', 'Choose a folder of originals');
      if (chosen !== null && !state.value.originals.includes(chosen)) await setOriginals([...state.value.originals, chosen]);
    } catch (e) {
      await dialogs.alert(errorText(e));
    }
  }

  const selectedSet = () => new Set(state.value.selected);

  function toggle(path: string): boolean {
    const { selected, refused } = toggleCopy(state.value.groups, selectedSet(), path);
    patch({ selected: [...selected] });
    return !refused;
  }

  /** All but one copy of one set (by index), or of every set when no index is given. */
  function selectAllButOneOf(rule: KeepRule, groupIndex?: number) {
    const { groups, originals } = state.value;
    if (groupIndex === undefined) {
      patch({ selected: [...selectAllButOneEverywhere(groups, rule, originals)] });
      return;
    }
    const g = groups[groupIndex];
    if (g !== undefined) patch({ selected: [...selectAllButOne(selectedSet(), g, rule, originals)] });
  }

  async function moveSelected(): Promise<void> {
    const { groups, selected, moving } = state.value;
    if (moving || selected.length === 0) return;
    const ticked = new Set(selected);
    if (emptiedGroups(groups, ticked).length > 0) {
      await dialogs.alert('Every copy of a file is ticked. Leave at least one copy of each file.');
      return;
    }
    const bytes = selectedBytes(groups, ticked);
    const agreed = await dialogs.confirm(trashQuestion(selected.length, formatBytes(bytes), bin()), { confirmLabel: `Move to ${bin()}` });
    if (!agreed || state.value.moving) return;
    patch({ moving: true, notice: '' });
    // Every set with a ticked copy is named, so the back end refuses too if a set would go whole.
    const sets = groups.filter((g) => g.files.some((f) => ticked.has(f))).map((g) => g.files);
    try {
      const result = await client.trashPaths(selected, sets);
      const failed = new Set(result.failed.map((f) => f.path));
      const gone = new Set(selected.filter((f) => !failed.has(f)));
      const stayed =
        result.failed.length === 0 ? '' : ` ${result.failed.length} stayed: ${result.failed.map((f) => `${f.path} (${f.reason})`).join('; ')}`;
      patch({
        moving: false,
        groups: withoutPaths(groups, gone),
        selected: selected.filter((f) => failed.has(f)),
        beforeMove: result.moved > 0 ? groups : state.value.beforeMove,
        notice: `Moved ${plural(result.moved, 'file')} (${formatBytes(result.bytes)}) to the ${bin()}.${stayed}`,
      });
    } catch (e) {
      patch({ moving: false, notice: '' });
      await dialogs.alert(`Nothing was moved: ${errorText(e)}`);
    }
  }

  async function undo(): Promise<void> {
    const { beforeMove, moving } = state.value;
    if (beforeMove === null || moving) return;
    patch({ moving: true });
    try {
      const result = await client.restoreLastClean();
      const conflicts = result.conflicts.length === 0 ? '' : ` ${plural(result.conflicts.length, 'file')} stayed in the ${bin()}: their place is taken.`;
      // Put back as they were, less the copies that could not come back.
      const missing = new Set(result.conflicts);
      patch({
        moving: false,
        groups: missing.size === 0 ? beforeMove : withoutPaths(beforeMove, missing),
        selected: [],
        beforeMove: null,
        notice: `Restored ${plural(result.restored, 'file')}.${conflicts}`,
      });
    } catch (e) {
      patch({ moving: false });
      await dialogs.alert(`The files could not be put back: ${errorText(e)}`);
    }
  }

  async function open(path: string): Promise<void> {
    try {
      await client.openPath(path);
    } catch (e) {
      await dialogs.alert(`The file manager could not be opened: ${errorText(e)}`);
    }
  }

  async function chooseFolder(): Promise<void> {
    try {
      const chosen = await client.choosePath('folder', 'Choose a folder to search');
      if (chosen !== null) patch({ folder: chosen });
    } catch (e) {
      await dialogs.alert(errorText(e));
    }
  }

  return {
    state,
    setFolder: (folder: string) => patch({ folder }),
    setIncludeCaches: (includeCaches: boolean) => patch({ includeCaches }),
    search,
    stop,
    pause: () => setPaused(true),
    resume: () => setPaused(false),
    addOriginals,
    removeOriginals: (folder: string) => setOriginals(state.value.originals.filter((f) => f !== folder)),
    toggle,
    selectAllButOne: selectAllButOneOf,
    clearSelection: () => patch({ selected: [] }),
    moveSelected,
    undo,
    open,
    chooseFolder,
  };
}

export interface ShredStatus {
  text: string;
  isError: boolean;
}

export interface ShredState {
  path: string;
  /** Checking the path before asking, or shredding. */
  busy: 'idle' | 'checking' | 'shredding';
  status: ShredStatus | null;
}

export const initialShred: ShredState = { path: '', busy: 'idle', status: null };

export function createShredder(client: Pick<BackendClient, 'shredCheck' | 'shredFile' | 'choosePath'>, dialogs: Pick<Dialogs, 'confirm' | 'alert'>) {
  const state = signal(initialShred);
  const patch = (p: Partial<ShredState>) => (state.value = { ...state.value, ...p });

  async function shred(): Promise<void> {
    const { path, busy } = state.value;
    if (busy !== 'idle') return;
    const target = path.trim();
    if (target === '') {
      patch({ status: { text: 'Please enter the full path to a file.', isError: true } });
      return;
    }
    // The shredder's own checks run first, so the irreversible question is only asked about a
    // file that can really be shredded, and it can name the file's size.
    patch({ busy: 'checking' });
    let bytes: number;
    try {
      bytes = (await client.shredCheck(target)).bytes;
    } catch (e) {
      patch({ busy: 'idle', status: { text: `Shredding failed: ${errorText(e)}`, isError: true } });
      return;
    }
    patch({ busy: 'idle' });
    const agreed = await dialogs.confirm(shredQuestion(path, formatBytes(bytes)), { confirmLabel: 'Shred', danger: true });
    if (!agreed || state.value.busy !== 'idle') return;

    patch({ busy: 'shredding', status: { text: SHRED_RUNNING, isError: false } });
    try {
      const size = await client.shredFile(target);
      patch({ busy: 'idle', path: state.value.path === path ? '' : state.value.path, status: { text: shredSuccess(formatBytes(size)), isError: false } });
    } catch (e) {
      patch({ busy: 'idle', status: { text: `Shredding failed: ${errorText(e)}`, isError: true } });
    }
  }

  async function chooseFile(): Promise<void> {
    try {
      const chosen = await client.choosePath('file', 'Choose a file to shred');
      if (chosen !== null) patch({ path: chosen, status: null });
    } catch (e) {
      await dialogs.alert(errorText(e));
    }
  }

  return { state, setPath: (path: string) => patch({ path }), shred, chooseFile };
}
