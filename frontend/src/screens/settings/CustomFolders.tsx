// "Add a folder to clean": folders only the user knows about, each cleaned as a category of its
// own after the built-in ones. Rendered by the settings page.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { backend } from '../../api/client';
import { Checkbox } from '../../components/ui';
import { errorText } from '../../lib/format';
import { createCustomFolders, emptyDraft, type CustomFoldersState, type FolderDraft } from '../../lib/customFolders';
import { plural } from '../../lib/format';

export function CustomFolders() {
  const state = useMemo(() => createCustomFolders(backend), []);
  useEffect(() => {
    void state.load();
  }, [state]);
  return <CustomFoldersSection state={state} choose={() => backend.choosePath('folder', 'Choose a folder to clean')} />;
}

/** The section itself, drawn from its state; `choose` asks the system's folder picker. */
export function CustomFoldersSection({ state, choose }: { state: CustomFoldersState; choose: () => Promise<string | null> }) {
  const [draft, setDraft] = useState<FolderDraft>(emptyDraft);
  const set = (part: Partial<FolderDraft>) => setDraft((d) => ({ ...d, ...part }));
  const text = (e: Event) => (e.currentTarget as HTMLInputElement).value;
  const folders = state.folders.value;
  const busy = state.busy.value;

  async function add() {
    if (await state.add(draft)) setDraft(emptyDraft);
  }

  const [chooseError, setChooseError] = useState<string | null>(null);
  async function chooseFolder() {
    try {
      const chosen = await choose();
      setChooseError(null);
      if (chosen !== null) set({ path: chosen });
    } catch (e) {
      setChooseError(`The folder picker could not be opened: ${errorText(e)}`);
    }
  }

  return (
    <section class="card custom-folders" aria-labelledby="custom-folders-title" data-testid="custom-folders">
      <h2 id="custom-folders-title" class="custom-folders-title">
        Add a folder to clean
      </h2>
      <p class="muted small">Files in it older than the minimum age are found by every scan and cleaned like any other category.</p>
      <form
        class="custom-folders-form"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <div class="custom-field custom-field-wide">
          <label for="custom-folder-path">Folder</label>
          <div class="custom-path-row">
            <input
              id="custom-folder-path"
              class="text-field"
              type="text"
              value={draft.path}
              placeholder="Full path, or ~/ for your home folder"
              data-testid="custom-folder-path"
              onInput={(e) => set({ path: text(e) })}
            />
            <button type="button" class="btn btn-ghost" data-testid="custom-folder-choose" onClick={() => void chooseFolder()}>
              Choose folder…
            </button>
          </div>
        </div>
        <label class="custom-field">
          <span>Name</span>
          <input class="text-field" type="text" value={draft.name} placeholder="Old renders" data-testid="custom-folder-name" onInput={(e) => set({ name: text(e) })} />
        </label>
        <label class="custom-field custom-field-age">
          <span>Minimum age in days</span>
          <input
            class="text-field"
            type="number"
            min={0}
            step={1}
            value={draft.minAgeDays}
            data-testid="custom-folder-age"
            onInput={(e) => set({ minAgeDays: text(e) })}
          />
        </label>
        <label class="custom-check">
          <Checkbox checked={draft.subfolders} onChange={(v) => set({ subfolders: v })} label="Include subfolders" testid="custom-folder-subfolders" />
          <span>Include subfolders</span>
        </label>
        <button type="submit" class="btn btn-primary" disabled={busy} data-testid="custom-folder-add">
          Add
        </button>
      </form>
      {chooseError !== null && (
        <div class="custom-folders-error" role="alert" data-testid="custom-folder-choose-error">
          {chooseError}
        </div>
      )}
      {state.error.value !== null && (
        <div class="custom-folders-error" role="alert" data-testid="custom-folder-error">
          {state.error.value}
        </div>
      )}
      {folders.length > 0 && (
        <ul class="custom-folders-list" data-testid="custom-folder-list">
          {folders.map((f) => (
            <li key={f.id} class="custom-folder-row" data-testid={`custom-folder-${f.id}`}>
              <div class="custom-folder-text">
                <b>{f.name}</b>
                <span class="muted small custom-folder-path">{f.path}</span>
                <span class="muted small">{folderRule(f.min_age_days, f.subfolders)}</span>
              </div>
              <button type="button" class="btn btn-ghost" disabled={busy} aria-label={`Remove ${f.name}`} data-testid={`custom-folder-remove-${f.id}`} onClick={() => void state.remove(f.id)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

const folderRule = (days: number, subfolders: boolean): string =>
  `Older than ${plural(days, 'day')} · ${subfolders ? 'with subfolders' : 'this folder only'}`;
