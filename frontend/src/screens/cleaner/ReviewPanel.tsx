// The full list of what a category's clean would take, one folder at a time: folders first
// with what lies below them, then files, largest first. Each row can be left out of this clean
// or kept out of every clean.
import { useEffect, useRef } from 'preact/hooks';
import type { CategoryScan, ListedEntry } from '../../api/types';
import { DocumentIcon, FolderIcon } from '../../components/icons';
import { Checkbox, Spinner } from '../../components/ui';
import { categoryTotals, leftOutCovering } from '../../lib/cleaner';
import { formatBytes, formatCount } from '../../lib/format';
import { store } from '../../store';
import { breadcrumb } from '../../store/review';

/** How close to the list's end (in pixels) the next page is asked for. */
const LOAD_AHEAD_PX = 240;

// Folders first, each group largest first, as the back end ranks them within a page.
const ordered = (entries: ListedEntry[]) => [...entries.filter((e) => e.is_folder), ...entries.filter((e) => !e.is_folder)];

export function ReviewPanel({ category, onClose }: { category: CategoryScan; onClose: () => void }) {
  const review = store.review.state.value;
  const cleaner = store.cleaner.state.value;
  const list = useRef<HTMLDivElement>(null);
  const leftOut = cleaner.leftOut[category.id];
  const totals = categoryTotals(cleaner, category);

  // Pages load as the list is scrolled; a first page too short to scroll asks for the next.
  const nearEnd = () => {
    const el = list.current;
    return el !== null && el.scrollTop + el.clientHeight >= el.scrollHeight - LOAD_AHEAD_PX;
  };
  useEffect(() => {
    if (!review.loading && !review.complete && review.error === null && nearEnd()) void store.review.loadMore();
  }, [review.entries.length, review.loading, review.complete, review.error]);

  // A new folder starts at its top.
  useEffect(() => {
    if (list.current) list.current.scrollTop = 0;
  }, [review.folder]);

  const crumbs = breadcrumb(category.roots, review.folder);
  const open = (folder: string) => void store.review.open(category.id, folder);

  return (
    <div class="card review-panel" data-testid="review-panel" data-category={category.id}>
      <div class="review-head">
        <button type="button" class="btn btn-ghost btn-small" data-testid="review-close" onClick={onClose}>
          ← All areas
        </button>
        <div class="review-title">
          <span class="category-name">{category.name}</span>
          <span class="muted small" data-testid="review-category-total">
            {`${formatBytes(totals.bytes)} · ${formatCount(totals.files)} ${totals.files === 1 ? 'file' : 'files'} in this clean`}
          </span>
        </div>
      </div>
      <nav class="breadcrumb small" aria-label="Folder" data-testid="review-breadcrumb">
        <button type="button" class="crumb" data-testid="crumb-top" aria-current={crumbs.length === 0 ? 'location' : undefined} onClick={() => open('')}>
          All folders
        </button>
        {crumbs.map((c, i) => (
          <span key={c.folder} class="crumb-part">
            <span class="crumb-sep" aria-hidden="true">
              ›
            </span>
            <button
              type="button"
              class="crumb mono"
              data-testid="crumb"
              title={c.folder}
              aria-current={i === crumbs.length - 1 ? 'location' : undefined}
              onClick={() => open(c.folder)}
            >
              {c.label}
            </button>
          </span>
        ))}
      </nav>
      <div class="muted small review-folder-line" data-testid="review-folder-total">
        {review.totalEntries > 0 || review.complete
          ? `${formatCount(review.totalFiles)} files · ${formatBytes(review.totalBytes)} here`
          : ' '}
      </div>
      <div class="review-list" ref={list} role="list" data-testid="review-list" onScroll={() => {
        if (!review.loading && !review.complete && nearEnd()) void store.review.loadMore();
      }}>
        {ordered(review.entries).map((e) => {
          const cover = leftOutCovering(leftOut, e.path);
          // Left out through a folder above it: the row follows that folder's tick.
          const inherited = cover !== undefined && cover.path !== e.path;
          const kept = cover?.kept === true;
          return (
            <div key={e.path} class={`review-row${cover ? ' left-out' : ''}`} role="listitem" data-testid="review-row" data-path={e.path}>
              <Checkbox
                checked={cover === undefined}
                disabled={inherited || kept}
                label={`Clean ${e.name}`}
                testid="review-row-checkbox"
                onChange={(ticked) => (ticked ? store.cleaner.takeBack(category.id, e.path) : store.cleaner.leaveOut(category.id, e))}
              />
              <span class="review-icon" aria-hidden="true">
                {e.is_folder ? <FolderIcon size={16} /> : <DocumentIcon size={16} />}
              </span>
              {e.is_folder ? (
                <button type="button" class="review-name link-btn" data-testid="review-open-folder" title={e.path} onClick={() => open(e.path)}>
                  {e.name}
                </button>
              ) : (
                <span class="review-name" title={e.path}>
                  {e.name}
                </span>
              )}
              <span class="muted small review-count">{e.is_folder ? `${formatCount(e.files)} files` : ''}</span>
              <span class="mono review-size">{formatBytes(e.bytes)}</span>
              {kept ? (
                <span class="small review-kept" data-testid="review-row-kept">
                  Kept
                </span>
              ) : (
                <button
                  type="button"
                  class="btn btn-ghost btn-small review-keep"
                  data-testid="review-row-keep"
                  disabled={inherited}
                  onClick={() => void store.cleaner.keepForGood(category.id, e)}
                >
                  Always keep
                </button>
              )}
            </div>
          );
        })}
        {review.loading && (
          <div class="review-loading" data-testid="review-loading">
            <Spinner size={36} />
          </div>
        )}
        {review.complete && review.entries.length === 0 && (
          <div class="muted small review-empty" data-testid="review-empty">
            Nothing here would be cleaned.
          </div>
        )}
        {review.error !== null && (
          <div class="small review-error" role="alert" data-testid="review-error">
            {review.error}{' '}
            <button type="button" class="btn btn-ghost btn-small" onClick={() => void store.review.loadMore()}>
              Try again
            </button>
          </div>
        )}
      </div>
      {store.settings.error.value !== null && (
        <div class="small review-error" role="alert" data-testid="settings-error">
          {`The keep list could not be saved: ${store.settings.error.value}`}
        </div>
      )}
    </div>
  );
}
