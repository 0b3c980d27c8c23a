// Groups of identical files under a folder the user names, and what can be done with them:
// tick copies (by hand or by a keep rule), move the ticked ones to the Trash, undo that, open a
// copy's folder. The search and its outcome live in the store, so a long search goes on, and is
// shown again, when the user comes back.
import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../api/client';
import { Badge, Checkbox, Spinner } from '../../components/ui';
import { isOriginal, KEEP_RULES, looksLikeImage, removable, selectedBytes, type KeepRule } from '../../lib/duplicates';
import { formatBytes, plural } from '../../lib/format';
import { pathPieces, shortenMiddle, splitPath } from '../../lib/paths';
import { placeholders, platformOf, trashName } from '../../lib/platform';
import { store } from '../../store';
import { CloneButtons, CloneNotice } from './CloneButtons';
import { OtherFindsPanel } from './OtherFindsPanel';
import { Originals } from './duplicates/Originals';
import { PauseButton, progressText, RememberedLine } from './duplicates/SearchProgress';

/** Longest folder text shown under a file name; longer ones lose their middle. */
const FOLDER_LIMIT = 48;
/** Edge of the thumbnails, in CSS pixels. */
const THUMB_SIZE = 40;

/** Thumbnails already read, by path; null where the back end had none to give. */
const thumbnails = new Map<string, string | null>();

function Thumbnail({ path }: { path: string }) {
  const [url, setUrl] = useState<string | null>(thumbnails.get(path) ?? null);
  useEffect(() => {
    if (thumbnails.has(path)) {
      setUrl(thumbnails.get(path) ?? null);
      return;
    }
    let alive = true;
    // Twice the edge, for sharp pictures on high-density screens.
    backend
      .thumbnail(path, THUMB_SIZE * 2)
      .then((data) => {
        thumbnails.set(path, data);
        if (alive) setUrl(data);
      })
      .catch(() => {
        thumbnails.set(path, null);
      });
    return () => {
      alive = false;
    };
  }, [path]);
  if (url === null) return <span class="dup-thumb dup-thumb-empty" aria-hidden="true" />;
  return <img class="dup-thumb" src={url} alt="" width={THUMB_SIZE} height={THUMB_SIZE} data-testid="duplicate-thumbnail" />;
}

/** A path that wraps after its separators, never inside a name unless one name is wider than the line. */
function PathText({ path }: { path: string }) {
  return (
    <>
      {pathPieces(path).map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {piece}
        </Fragment>
      ))}
    </>
  );
}

export function DuplicatesView() {
  const duplicates = store.duplicates;
  const { folder, includeCaches, searching, stopping, progress, searched, groups, error, selected, moving, notice, beforeMove, paused } =
    duplicates.state.value;
  const bin = trashName(store.appInfo.value?.platform);
  const placeholder = placeholders(platformOf(store.appInfo.value?.platform)).duplicates;
  const ticked = new Set(selected);
  const freed = selectedBytes(groups, ticked);

  return (
    <div data-testid="duplicates-view">
      <div class="view-header">
        <h2 class="view-title">Duplicate Finder</h2>
        <div class="muted small view-subtitle">Hash and isolate identical files, photos, and installers taking up duplicate disk space.</div>
      </div>
      <form
        class="card input-card dup-input-card"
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
        <button type="button" class="btn btn-ghost" disabled={searching} data-testid="duplicates-choose" onClick={() => void duplicates.chooseFolder()}>
          Choose folder…
        </button>
        {searching && <PauseButton />}
        {searching ? (
          <button type="button" class="btn btn-primary find-btn" disabled={stopping} data-testid="duplicates-stop" onClick={() => void duplicates.stop()}>
            {stopping ? 'Stopping…' : 'Stop'}
          </button>
        ) : (
          <button type="submit" class="btn btn-primary find-btn" data-testid="find-duplicates">
            Find Duplicates
          </button>
        )}
        <label class="dup-include-caches">
          <Checkbox
            checked={includeCaches}
            label="Include caches and the Trash"
            testid="duplicates-include-caches"
            onChange={(v) => duplicates.setIncludeCaches(v)}
          />
          <span>{`Include caches and the ${bin}`}</span>
        </label>
      </form>
      <Originals />
      <RememberedLine />
      {notice !== '' && (
        <div class="card notice-card dup-notice" role="status" data-testid="duplicates-notice">
          <span>{notice}</span>
          {beforeMove !== null && (
            <button type="button" class="btn btn-ghost btn-small" disabled={moving} data-testid="duplicates-undo" onClick={() => void duplicates.undo()}>
              Undo
            </button>
          )}
        </div>
      )}
      <CloneNotice />
      {searching ? (
        <div class="card loading-card dup-loading" data-testid="duplicates-searching">
          <Spinner size={40} />
          <div class="muted loading-text" role="status" data-testid="duplicates-progress">
            {progressText(progress, paused)}
          </div>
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
          <>
            <div class="card dup-actions" data-testid="duplicates-actions">
              <span class="dup-actions-label">Select all but one:</span>
              {KEEP_RULES.map(({ rule, label }) => (
                <button
                  key={rule}
                  type="button"
                  class="btn btn-ghost btn-small"
                  data-testid={`duplicates-keep-${rule}`}
                  onClick={() => duplicates.selectAllButOne(rule)}
                >
                  {label}
                </button>
              ))}
              <button type="button" class="btn btn-ghost btn-small" disabled={selected.length === 0} onClick={() => duplicates.clearSelection()}>
                Clear
              </button>
              {/* The total and its action stay together at the right, on a line of their own
                  when the window is narrow. */}
              <span class="dup-actions-end">
                <span class="dup-total" data-testid="duplicates-total">
                  {selected.length === 0 ? 'Nothing selected' : `${selected.length} selected · ${formatBytes(freed)} to move to the ${bin}`}
                </span>
                <CloneButtons />
                <button
                  type="button"
                  class="btn btn-primary btn-small"
                  disabled={selected.length === 0 || moving}
                  data-testid="duplicates-trash"
                  onClick={() => void duplicates.moveSelected()}
                >
                  {moving ? 'Moving…' : `Move selected to ${bin}`}
                </button>
              </span>
            </div>
            <div class="tool-grid dup-grid">
              {groups.map((g, i) => (
                <div key={g.hash} class="card dup-card" data-testid="duplicate-group">
                  <div class="dup-head">
                    <b class="dup-title">Duplicate Cluster</b>
                    <span class="spacer" />
                    {!removable(g) && <Badge testid="duplicate-group-kept">All in originals</Badge>}
                    <Badge tone="green">{plural(g.files.length, 'copy', 'copies')}</Badge>
                  </div>
                  <div class="dup-size">
                    {formatBytes(g.size)} <span class="dup-per">per copy</span>
                  </div>
                  <select
                    class="dup-rule"
                    aria-label="Select all but one copy of this file"
                    data-testid="duplicate-group-rule"
                    value=""
                    disabled={!removable(g)}
                    onChange={(e) => {
                      const rule = (e.currentTarget as HTMLSelectElement).value as KeepRule | '';
                      if (rule !== '') duplicates.selectAllButOne(rule, i);
                      (e.currentTarget as HTMLSelectElement).value = '';
                    }}
                  >
                    <option value="">Select all but one…</option>
                    {KEEP_RULES.map(({ rule, label }) => (
                      <option key={rule} value={rule}>
                        {label}
                      </option>
                    ))}
                  </select>
                  <ul class="dup-list" tabIndex={0} aria-label={`Copies of ${splitPath(g.files[0] ?? '').name}`}>
                    {g.files.map((f, fi) => {
                      const { name, folder: where } = splitPath(f);
                      const original = isOriginal(g, fi);
                      return (
                        <li key={f} class="dup-line" title={f} data-testid="duplicate-path" data-path={f} data-original={original ? 'yes' : undefined}>
                          <Checkbox
                            checked={ticked.has(f)}
                            disabled={original}
                            label={original ? `${f} is in a folder of originals` : `Select ${f}`}
                            testid="duplicate-tick"
                            onChange={() => {
                              if (!duplicates.toggle(f)) void store.dialogs.alert('One copy of every file stays: untick another copy first.');
                            }}
                          />
                          {looksLikeImage(f) && <Thumbnail path={f} />}
                          <span class="dup-text">
                            <b class="dup-name">
                              <PathText path={name} />
                            </b>
                            {where !== '' && (
                              <span class="dup-folder">
                                <PathText path={shortenMiddle(where, FOLDER_LIMIT)} />
                              </span>
                            )}
                            {/* Under the path, not beside it: a narrow card keeps the path's width. */}
                            {original && <Badge testid="duplicate-original">Original</Badge>}
                          </span>
                          <button type="button" class="btn btn-ghost btn-small dup-open" data-testid="duplicate-open" onClick={() => void duplicates.open(f)}>
                            Open
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                </div>
              ))}
            </div>
          </>
        )
      )}
      <OtherFindsPanel />
    </div>
  );
}
