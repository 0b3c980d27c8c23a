// The folders the user adds to clean ("custom_folders" in the settings file), each a category
// "custom:<id>" of its own. Kept apart from the page so that what is sent can be checked alone.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { CustomFolder, Settings } from '../api/types';
import { errorText } from './format';

/** The added folders of a settings object; none where the member is missing. */
export function customFoldersOf(settings: Settings): CustomFolder[] {
  return Array.isArray(settings.custom_folders) ? settings.custom_folders : [];
}

/** The id of the next folder: one more than the largest, so no id comes back while in use. */
export const nextCustomId = (folders: CustomFolder[]): number => folders.reduce((max, f) => Math.max(max, f.id), 0) + 1;

/** What the form holds before it is added. */
export interface FolderDraft {
  path: string;
  name: string;
  /** As typed; a whole number of days. */
  minAgeDays: string;
  subfolders: boolean;
}

/** A new form: a week's minimum age, and only the files directly in the folder until asked. */
export const emptyDraft: FolderDraft = { path: '', name: '', minAgeDays: '7', subfolders: false };

/** What is wrong with the form, before anything is sent; empty when it can be added. */
export function draftProblem(draft: FolderDraft): string {
  if (draft.path.trim() === '') return "Enter the folder's full path.";
  if (draft.name.trim() === '') return 'Give the folder a name.';
  if (!/^\d+$/.test(draft.minAgeDays.trim()) || !Number.isSafeInteger(Number(draft.minAgeDays.trim())))
    return 'The minimum age is a whole number of days, 0 or more.';
  return '';
}

/** The whole settings with the form's folder added at the end; every other member unchanged. */
export function withFolderAdded(settings: Settings, draft: FolderDraft): Settings {
  const folders = customFoldersOf(settings);
  const added: CustomFolder = {
    id: nextCustomId(folders),
    path: draft.path.trim(),
    name: draft.name.trim(),
    min_age_days: Number(draft.minAgeDays.trim()),
    subfolders: draft.subfolders,
  };
  return { ...settings, custom_folders: [...folders, added] };
}

/** The whole settings without the folder `id`. */
export function withFolderRemoved(settings: Settings, id: number): Settings {
  return { ...settings, custom_folders: customFoldersOf(settings).filter((f) => f.id !== id) };
}

type SettingsClient = Pick<BackendClient, 'settingsGet' | 'settingsSet'>;

/**
 * The state of the "Add a folder to clean" section. Each change reads the settings afresh and
 * writes them whole, so what another part of the page saved meanwhile (the keep list) stays.
 */
export function createCustomFolders(client: SettingsClient) {
  const folders = signal<CustomFolder[]>([]);
  /** The last refusal or failure, shown in place; cleared by the next success. */
  const error = signal<string | null>(null);
  const busy = signal(false);

  async function change(edit: (s: Settings) => Settings): Promise<boolean> {
    busy.value = true;
    try {
      const current = await client.settingsGet();
      const reply = await client.settingsSet(edit(current.settings));
      folders.value = customFoldersOf(reply.settings);
      error.value = null;
      return true;
    } catch (e) {
      error.value = errorText(e);
      return false;
    } finally {
      busy.value = false;
    }
  }

  return {
    folders,
    error,
    busy,
    async load(): Promise<void> {
      try {
        folders.value = customFoldersOf((await client.settingsGet()).settings);
      } catch (e) {
        error.value = errorText(e);
      }
    },
    /** Adds the form's folder; false (with the reason in `error`) when it was not added. */
    async add(draft: FolderDraft): Promise<boolean> {
      const problem = draftProblem(draft);
      if (problem !== '') {
        error.value = problem;
        return false;
      }
      return change((s) => withFolderAdded(s, draft));
    },
    remove: (id: number): Promise<boolean> => change((s) => withFolderRemoved(s, id)),
  };
}

export type CustomFoldersState = ReturnType<typeof createCustomFolders>;
