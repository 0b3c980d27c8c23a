// The full list of what a category's clean would take, one folder at a time: folders first
// with what lies below them, then files, largest first. Each row can be left out of this clean
// or kept out of every clean.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../api/client';
import type { CategoryScan, ListedEntry } from '../../api/types';
import { DocumentIcon, FolderIcon } from '../../components/icons';
import { Checkbox, Spinner } from '../../components/ui';
import { categoryTotals, leftOutCovering } from '../../lib/cleaner';
import { errorText, formatBytes, plural } from '../../lib/format';
import { reviewRows, type ReviewOrder } from '../../lib/reviewRows';
import { store } from '../../store';
import { breadcrumb } from '../../store/review';

/** How close to the window's bottom (in pixels) the list's end comes before the next page is asked for. */
const LOAD_AHEAD_PX = 240;

/** The day a row was last changed, in the reader's own form. */
const dayOf = (ms: number) => (ms > 0 ? new Date(ms).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }) : '');

export function ReviewPanel({ category, onClose }: { category: CategoryScan; onClose: () => void }) {
  const review = store.review.state.value;
  const cleaner = store.cleaner.state.value;
  const panel = useRef<HTMLDivElement>(null);
  const more = useRef<HTMLButtonElement>(null);
  const leftOut = cleaner.leftOut[category.id];
  const totals = categoryTotals(cleaner, category);
  // An unticked area takes nothing: its rows show unticked, and its figures as found, not cleaned.
  const inClean = cleaner.selection[category.id] === true;
  const [order, setOrder] = useState<ReviewOrder>('size');
  const [filter, setFilter] = useState('');
  const rows = reviewRows(review.entries, order, filter);
  async function openFolder(e: ListedEntry) {
    try {
      await backend.openPath(e.path);
    } catch (error) {
      await store.dialogs.alert(`The file manager could not be opened: ${errorText(error)}`);
    }
  }

  // The list flows with the page: the next page is asked for when its end, the "Show more"
  // button, comes near the window's bottom as the page scrolls (a page too short to reach it
  // asks at once), and the button asks for it by click or key.
  const waiting = !review.loading && !review.complete && review.error === null;
  useEffect(() => {
    const end = more.current;
    if (!waiting || end === null || typeof IntersectionObserver === 'undefined') return;
    const watch = new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting)) void store.review.loadMore();
    }, { rootMargin: `0px 0px ${LOAD_AHEAD_PX}px 0px` });
    watch.observe(end);
    return () => watch.disconnect();
  }, [waiting, review.entries.length, review.folder]);

  // A new folder starts at its top: the panel's head comes back into view if scrolled past.
  useEffect(() => {
    const el = panel.current;
    if (el !== null && el.getBoundingClientRect().top < 0) el.scrollIntoView({ block: 'start' });
  }, [review.folder]);

  const crumbs = breadcrumb(category.roots, review.folder);
  const open = (folder: string) => void store.review.open(category.id, folder);

  return (
    <div class="card review-panel" ref={panel} data-testid="review-panel" data-category={category.id}>
      <div class="review-head">
        <button type="button" class="btn btn-ghost btn-small" data-testid="review-close" onClick={onClose}>
          ← All areas
        </button>
        <div class="review-title">
          <span class="category-name">{category.name}</span>
          <span class="muted small" data-testid="review-category-total">
            {inClean
              ? `${formatBytes(totals.bytes)} · ${plural(totals.files, 'file')} in this clean`
              : `Not in this clean: the area is unticked · ${formatBytes(category.bytes)} · ${plural(category.files, 'file')} found`}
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
          ? `${plural(review.totalFiles, 'file')} · ${formatBytes(review.totalBytes)} here`
          : ' '}
      </div>
      <div class="review-tools">
        <input
          class="text-field review-filter"
          type="search"
          value={filter}
          placeholder="Filter by name"
          aria-label="Filter by name"
          data-testid="review-filter"
          onInput={(e) => setFilter((e.currentTarget as HTMLInputElement).value)}
        />
        <label class="small review-order">
          <span>Sort by</span>
          <select value={order} data-testid="review-order" onChange={(e) => setOrder((e.currentTarget as HTMLSelectElement).value as ReviewOrder)}>
            <option value="size">Size</option>
            <option value="name">Name</option>
            <option value="date">Date modified</option>
          </select>
        </label>
      </div>
      <div class="review-list" role="list" data-testid="review-list">
        {rows.map((e) => {
          const cover = leftOutCovering(leftOut, e.path);
          // Left out through a folder above it: the row follows that folder's tick.
          const inherited = cover !== undefined && cover.path !== e.path;
          const kept = cover?.kept === true;
          return (
            <div key={e.path} class={`review-row${cover ? ' left-out' : ''}`} role="listitem" data-testid="review-row" data-path={e.path}>
              <Checkbox
                checked={inClean && cover === undefined}
                disabled={!inClean || inherited || kept}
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
              <span class="muted small review-count">{e.is_folder ? plural(e.files, 'file') : ''}</span>
              <span class="mono review-size">{formatBytes(e.bytes)}</span>
              <span class="muted small review-date" data-testid="review-row-date" title={e.is_folder ? 'Newest file in it' : 'Date modified'}>
                {dayOf(e.modified)}
              </span>
              <button type="button" class="btn btn-ghost btn-small review-open" data-testid="review-row-open" title={`Show ${e.path} in the file manager`} onClick={() => void openFolder(e)}>
                Show
              </button>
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
        {review.entries.length > 0 && rows.length === 0 && (
          <div class="muted small review-empty" data-testid="review-filtered-out">
            {`Nothing loaded here has “${filter.trim()}” in its name.`}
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
      {/* The button stays while its page loads: focus reached it from the keyboard (which scrolls
          it into view and so asks for the page) and must not fall back to the page's top. */}
      {!review.complete && review.error === null && review.entries.length > 0 && (
        <button
          type="button"
          class="btn btn-ghost review-more"
          ref={more}
          data-testid="review-more"
          aria-busy={review.loading}
          onClick={() => void store.review.loadMore()}
        >
          {`Show more · ${review.entries.length} of ${review.totalEntries} shown`}
        </button>
      )}
      {store.settings.error.value !== null && (
        <div class="small review-error" role="alert" data-testid="settings-error">
          {`The keep list could not be saved: ${store.settings.error.value}`}
        </div>
      )}
    </div>
  );
}
