// The duplicate search and the shred, held above the screens so that a search or shred that is
// still running, and its outcome, are there again when the user comes back to the view.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { DuplicateGroup } from '../api/types';
import { errorText, formatBytes } from '../lib/format';
import { shredQuestion, SHRED_RUNNING, shredSuccess } from '../lib/shredder';
import type { Dialogs } from './dialogs';

export interface DuplicatesState {
  /** The field's text. */
  folder: string;
  searching: boolean;
  /** The folder of the search whose outcome is shown (as typed), or null before any. */
  searched: string | null;
  groups: DuplicateGroup[];
  error: string;
}

export const initialDuplicates: DuplicatesState = { folder: '', searching: false, searched: null, groups: [], error: '' };

export function createDuplicates(client: Pick<BackendClient, 'findDuplicates'>, dialogs: Pick<Dialogs, 'alert'>) {
  const state = signal(initialDuplicates);
  const patch = (p: Partial<DuplicatesState>) => (state.value = { ...state.value, ...p });

  async function search(): Promise<void> {
    const { folder, searching } = state.value;
    if (searching) return;
    // Sent as typed: a folder name may really begin or end with spaces.
    if (folder === '') {
      await dialogs.alert('Please enter a directory path to scan');
      return;
    }
    patch({ searching: true, error: '' });
    try {
      const groups = await client.findDuplicates(folder);
      patch({ searching: false, searched: folder, groups });
    } catch (e) {
      patch({ searching: false, searched: folder, groups: [], error: errorText(e) });
    }
  }

  return { state, setFolder: (folder: string) => patch({ folder }), search };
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

export function createShredder(client: Pick<BackendClient, 'shredCheck' | 'shredFile'>, dialogs: Pick<Dialogs, 'confirm'>) {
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

  return { state, setPath: (path: string) => patch({ path }), shred };
}
