// The settings page: what the user keeps out of every clean, the areas they unticked, and the
// folders of their own they have the cleaner look after.
import { useEffect } from 'preact/hooks';
import type { CategoryScan } from '../../api/types';
import { Spinner } from '../../components/ui';
import { store } from '../../store';
import { AutomaticCleaning } from './AutomaticCleaning';
import { CustomFolders } from './CustomFolders';

/** The name a category id is shown with: from the last scan, else the id itself. */
function categoryName(id: string, known: readonly CategoryScan[]): string {
  return known.find((c) => c.id === id)?.name ?? id;
}

export function SettingsScreen() {
  const settings = store.settings.current.value;
  const error = store.settings.error.value;
  const known = store.cleaner.state.value.summary?.categories ?? [];

  useEffect(() => {
    void store.settings.load();
  }, []);

  return (
    <div class="settings" data-testid="settings-screen">
      <h1 class="account-title">Settings</h1>
      {error !== null && (
        <div class="card banner" role="alert" data-testid="settings-error">
          {`The settings could not be read or saved: ${error}`}
        </div>
      )}
      {settings === null && error === null && <Spinner size={36} />}
      {settings !== null && (
        <>
          <section class="card settings-card" data-testid="settings-keep" aria-labelledby="settings-keep-title">
            <h2 class="settings-title" id="settings-keep-title">
              Always kept
            </h2>
            <p class="muted small">Files and folders here are never cleaned, nor anything inside a kept folder.</p>
            {settings.keep.length === 0 ? (
              <p class="muted small" data-testid="settings-keep-empty">
                Nothing is kept yet. Use "Always keep" when reviewing an area's files.
              </p>
            ) : (
              <ul class="settings-list">
                {settings.keep.map((path) => (
                  <li key={path} class="settings-row" data-testid="settings-keep-row" data-path={path}>
                    <span class="mono settings-path" title={path}>
                      {path}
                    </span>
                    <button
                      type="button"
                      class="btn btn-ghost btn-small"
                      data-testid="settings-keep-remove"
                      aria-label={`Stop keeping ${path}`}
                      onClick={() => void store.settings.unkeep(path)}
                    >
                      Remove
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>

          <section class="card settings-card" data-testid="settings-unselected" aria-labelledby="settings-unselected-title">
            <h2 class="settings-title" id="settings-unselected-title">
              Unticked areas
            </h2>
            <p class="muted small">These areas stay unticked after every scan until you tick them again.</p>
            {settings.unselected.length === 0 ? (
              <p class="muted small" data-testid="settings-unselected-empty">
                Every area is ticked after a scan (except those marked "Review before cleaning").
              </p>
            ) : (
              <ul class="settings-list">
                {settings.unselected.map((id) => (
                  <li key={id} class="settings-row" data-testid="settings-unselected-row" data-id={id}>
                    <span>{categoryName(id, known)}</span>
                    <button
                      type="button"
                      class="btn btn-ghost btn-small"
                      data-testid="settings-unselected-tick"
                      onClick={() => void store.cleaner.setSelected(id, true)}
                    >
                      Tick again
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>

          {/* The user's own folders to clean ("Add a folder to clean"). */}
          <div class="settings-custom-folders" data-testid="settings-custom-folders-slot">
            <CustomFolders />
          </div>

          <AutomaticCleaning />
        </>
      )}
    </div>
  );
}
