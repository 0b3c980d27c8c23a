// Groups of identical files under a folder the user names. The search and its outcome live in
// the store, so a long search goes on, and is shown again, when the user comes back.
import { Badge, Spinner } from '../../components/ui';
import { formatBytes } from '../../lib/format';
import { shortenMiddle, splitPath } from '../../lib/paths';
import { placeholders, platformOf } from '../../lib/platform';
import { store } from '../../store';

/** Longest folder text shown under a file name; longer ones lose their middle. */
const FOLDER_LIMIT = 48;

export function DuplicatesView() {
  const duplicates = store.duplicates;
  const { folder, searching, searched, groups, error } = duplicates.state.value;
  const placeholder = placeholders(platformOf(store.appInfo.value?.platform)).duplicates;

  return (
    <div data-testid="duplicates-view">
      <div class="view-header">
        <h2 class="view-title">Duplicate Finder</h2>
        <div class="muted small view-subtitle">Hash and isolate identical files, photos, and installers taking up duplicate disk space.</div>
      </div>
      <form
        class="card input-card"
        onSubmit={(e) => {
          e.preventDefault();
          void duplicates.search();
        }}
      >
        <input
          class="text-field"
          type="text"
          value={folder}
          placeholder={placeholder}
          aria-label="Folder to search"
          data-testid="duplicates-input"
          onInput={(e) => duplicates.setFolder((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="btn btn-primary find-btn" disabled={searching} data-testid="find-duplicates">
          Find Duplicates
        </button>
      </form>
      {searching ? (
        <div class="card loading-card dup-loading" data-testid="duplicates-searching">
          <Spinner size={40} />
          <div class="muted loading-text">Hashing file byte sequences… this may take a few moments for deep folders.</div>
        </div>
      ) : error !== '' ? (
        <div class="card error-card" role="alert" data-testid="duplicates-error">
          {error}
        </div>
      ) : searched !== null && groups.length === 0 ? (
        <div class="card notice-card" role="status" data-testid="duplicates-none">
          {`No duplicate files in ${searched}.`}
        </div>
      ) : (
        groups.length > 0 && (
          <div class="tool-grid dup-grid">
            {groups.map((g, i) => (
              <div key={i} class="card dup-card" data-testid="duplicate-group">
                <div class="dup-head">
                  <b class="dup-title">Duplicate Cluster</b>
                  <span class="spacer" />
                  <Badge tone="green">{g.files.length} copies</Badge>
                </div>
                <div class="dup-size">
                  {formatBytes(g.size)} <span class="dup-per">per copy</span>
                </div>
                <ul class="dup-list" tabIndex={0} aria-label={`Copies of ${splitPath(g.files[0] ?? '').name}`}>
                  {g.files.map((f, j) => {
                    const { name, folder: where } = splitPath(f);
                    return (
                      <li key={j} class="dup-line" title={f} data-testid="duplicate-path">
                        <b class="dup-name">{name}</b>
                        {where !== '' && <span class="dup-folder">{shortenMiddle(where, FOLDER_LIMIT)}</span>}
                      </li>
                    );
                  })}
                </ul>
              </div>
            ))}
          </div>
        )
      )}
    </div>
  );
}
