import { describe, expect, it } from 'vitest';
import type { Settings, SettingsReply } from '../api/types';
import { createCustomFolders, draftProblem, emptyDraft, nextCustomId, withFolderAdded, withFolderRemoved, type FolderDraft } from './customFolders';

const base = (more: Partial<Settings> = {}): Settings => ({ version: 1, keep: ['/home/ann/kept'], unselected: ['downloads'], theme: 'dark', ...more });
const folder = (id: number, path = `/home/ann/f${id}`) => ({ id, path, name: `F${id}`, min_age_days: 7, subfolders: false });
const draft = (more: Partial<FolderDraft> = {}): FolderDraft => ({ ...emptyDraft, path: '/home/ann/renders', name: 'Old renders', ...more });

/** A settings file the fake back end holds; settings_set refuses what `refuse` names. */
function fakeSettings(initial: Settings, refuse: (s: Settings) => string | null = () => null) {
  let stored = initial;
  const calls: string[] = [];
  const client = {
    settingsGet: async (): Promise<SettingsReply> => {
      calls.push('get');
      return { settings: stored, notice: null };
    },
    settingsSet: async (settings: Settings): Promise<SettingsReply> => {
      calls.push('set');
      const refusal = refuse(settings);
      if (refusal !== null) throw { kind: 'text', message: refusal };
      stored = settings;
      return { settings: stored, notice: null };
    },
  };
  return { client, calls, stored: () => stored, replace: (s: Settings) => (stored = s) };
}

describe('custom folder values', () => {
  it.each([
    [[], 1],
    [[folder(1)], 2],
    [[folder(4), folder(2)], 5],
  ])('the next id after %j is %i', (list, id) => {
    expect(nextCustomId(list)).toBe(id);
  });

  it.each<[string, Partial<FolderDraft>, string]>([
    ['complete', {}, ''],
    ['no folder', { path: '  ' }, "Enter the folder's full path."],
    ['no name', { name: '' }, 'Give the folder a name.'],
    ['an age with a fraction', { minAgeDays: '1.5' }, 'The minimum age is a whole number of days, 0 or more.'],
    ['a negative age', { minAgeDays: '-1' }, 'The minimum age is a whole number of days, 0 or more.'],
    ['no age', { minAgeDays: '' }, 'The minimum age is a whole number of days, 0 or more.'],
    ['an age of 0', { minAgeDays: '0' }, ''],
  ])('form: %s', (_, more, problem) => {
    expect(draftProblem(draft(more))).toBe(problem);
  });

  it('a new form offers a week and only the folder itself', () => {
    expect(emptyDraft).toEqual({ path: '', name: '', minAgeDays: '7', subfolders: false });
  });

  it('adds at the end with the next id and leaves every other member as it was', () => {
    const before = base({ custom_folders: [folder(2)] });
    const after = withFolderAdded(before, draft({ path: ' /home/ann/renders ', name: ' Renders ', minAgeDays: '30', subfolders: true }));
    expect(after).toEqual({ ...before, custom_folders: [folder(2), { id: 3, path: '/home/ann/renders', name: 'Renders', min_age_days: 30, subfolders: true }] });
    expect(before.custom_folders).toEqual([folder(2)]);
    expect(withFolderRemoved(after, 2)).toEqual({ ...before, custom_folders: [{ id: 3, path: '/home/ann/renders', name: 'Renders', min_age_days: 30, subfolders: true }] });
  });
});

describe('the section state', () => {
  it('loads, adds and removes through whole-settings writes', async () => {
    const backend = fakeSettings(base({ custom_folders: [folder(1)] }));
    const state = createCustomFolders(backend.client);
    await state.load();
    expect(state.folders.value).toEqual([folder(1)]);

    expect(await state.add(draft())).toBe(true);
    expect(state.error.value).toBeNull();
    expect(state.folders.value.map((f) => f.id)).toEqual([1, 2]);
    expect(backend.stored()).toEqual(base({ custom_folders: [folder(1), { id: 2, path: '/home/ann/renders', name: 'Old renders', min_age_days: 7, subfolders: false }] }));

    expect(await state.remove(1)).toBe(true);
    expect(state.folders.value.map((f) => f.id)).toEqual([2]);
    expect(backend.stored().keep).toEqual(['/home/ann/kept']);
  });

  it('reads the settings afresh before each write, so changes made elsewhere stay', async () => {
    const backend = fakeSettings(base());
    const state = createCustomFolders(backend.client);
    await state.load();
    backend.replace(base({ keep: ['/home/ann/kept', '/home/ann/also-kept'] }));
    await state.add(draft());
    expect(backend.stored().keep).toEqual(['/home/ann/kept', '/home/ann/also-kept']);
    expect(backend.calls).toEqual(['get', 'get', 'set']);
  });

  it('shows the back end refusal in place and keeps the list as it was', async () => {
    const refusal = 'Your home folder itself cannot be cleaned. Choose a folder inside it.';
    const backend = fakeSettings(base({ custom_folders: [folder(1)] }), (s) => ((s.custom_folders ?? []).some((f) => f.path === '/home/ann') ? refusal : null));
    const state = createCustomFolders(backend.client);
    await state.load();
    expect(await state.add(draft({ path: '/home/ann' }))).toBe(false);
    expect(state.error.value).toBe(refusal);
    expect(state.folders.value).toEqual([folder(1)]);
    expect(backend.stored().custom_folders).toEqual([folder(1)]);
    expect(state.busy.value).toBe(false);
    // The next success clears it.
    expect(await state.add(draft())).toBe(true);
    expect(state.error.value).toBeNull();
  });

  it('an incomplete form is not sent', async () => {
    const backend = fakeSettings(base());
    const state = createCustomFolders(backend.client);
    expect(await state.add(draft({ name: '' }))).toBe(false);
    expect(state.error.value).toBe('Give the folder a name.');
    expect(backend.calls).toEqual([]);
  });
});
