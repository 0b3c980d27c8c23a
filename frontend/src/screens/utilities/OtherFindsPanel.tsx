// Below the duplicate sets: the same folder's empty folders, empty files and broken links, each
// tickable, moved to the Trash together and put back with Undo.
import { Checkbox, Spinner } from '../../components/ui';
import { FIND_SECTIONS } from '../../lib/otherFinds';
import { plural } from '../../lib/format';
import { shortenMiddle } from '../../lib/paths';
import { trashName } from '../../lib/platform';
import { store } from '../../store';

/** Longest path shown on one line; longer ones lose their middle. */
const PATH_LIMIT = 80;

export function OtherFindsPanel() {
  const finds = store.otherFinds;
  const { folder, includeCaches } = store.duplicates.state.value;
  const { searching, searched, rows, unreadable, notListed, error, selected, moving, notice, beforeMove } = finds.state.value;
  const bin = trashName(store.appInfo.value?.platform);
  const ticked = new Set(selected);

  return (
    <section class="card other-finds" aria-label="Empty folders, empty files and broken links" data-testid="other-finds">
      <div class="other-finds-head">
        <b class="dup-title">Empty folders, empty files and broken links</b>
        <span class="spacer" />
        <button
          type="button"
          class="btn btn-ghost btn-small"
          disabled={searching}
          data-testid="other-finds-search"
          onClick={() => void finds.search(folder, includeCaches)}
        >
          {searching ? 'Looking…' : 'Find in this folder'}
        </button>
        <button
          type="button"
          class="btn btn-primary btn-small"
          disabled={selected.length === 0 || moving}
          data-testid="other-finds-trash"
          onClick={() => void finds.moveSelected()}
        >
          {moving ? 'Moving…' : `Move selected to ${bin}`}
        </button>
      </div>
      {notice !== '' && (
        <div class="other-finds-notice" role="status" data-testid="other-finds-notice">
          <span>{notice}</span>
          {beforeMove !== null && (
            <button type="button" class="btn btn-ghost btn-small" disabled={moving} data-testid="other-finds-undo" onClick={() => void finds.undo()}>
              Undo
            </button>
          )}
        </div>
      )}
      {searching ? (
        <div class="other-finds-loading">
          <Spinner size={36} />
        </div>
      ) : error !== '' ? (
        <div class="error-card" role="alert" data-testid="other-finds-error">
          {error}
        </div>
      ) : (
        searched !== null && (
          <div class="other-finds-sections">
            {FIND_SECTIONS.map(({ kind, title, none }) => {
              const of = rows.filter((r) => r.kind === kind);
              return (
                <div key={kind} class="other-finds-section" data-testid={`other-finds-${kind}`}>
                  <div class="other-finds-section-head">
                    <b>{title}</b>
                    <span class="muted small">{of.length === 0 ? none : plural(of.length, 'item')}</span>
                    <span class="spacer" />
                    {of.length > 0 && (
                      <button type="button" class="btn btn-ghost btn-small" data-testid={`other-finds-all-${kind}`} onClick={() => finds.toggleKind(kind)}>
                        {of.every((r) => ticked.has(r.path)) ? 'Untick all' : 'Tick all'}
                      </button>
                    )}
                  </div>
                  {of.length > 0 && (
                    <ul class="dup-list other-finds-list" tabIndex={0} aria-label={title}>
                      {of.map((r) => (
                        <li key={r.path} class="dup-line" title={r.path} data-testid="other-find" data-path={r.path} data-kind={r.kind}>
                          <Checkbox checked={ticked.has(r.path)} label={`Select ${r.path}`} testid="other-find-tick" onChange={() => finds.toggle(r.path)} />
                          <span class="dup-text">
                            <span class="dup-name">{shortenMiddle(r.path, PATH_LIMIT)}</span>
                            {r.target !== '' && <span class="dup-folder">{`→ ${r.target} (missing)`}</span>}
                          </span>
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
              );
            })}
            {notListed > 0 && (
              <div class="muted small" data-testid="other-finds-not-listed">
                {`${plural(notListed, 'more find')} not listed here: move these first, then search again.`}
              </div>
            )}
            {unreadable > 0 && (
              <div class="muted small" data-testid="other-finds-unreadable">
                {`${plural(unreadable, 'folder')} could not be read: the folders holding them are not called empty.`}
              </div>
            )}
          </div>
        )
      )}
    </section>
  );
}
