// Where the space of a folder went: a ring chart of the folder measured (its children on the
// first ring, theirs outside), drilled into by clicking, and beside it the children as a list
// with the actions on each. The measurement and the tree live in the store and the back end.
import { useState } from 'preact/hooks';
import type { SpaceChild } from '../../api/types';
import { formatBytes, formatCount, plural, shortenPath } from '../../lib/format';
import {
  arcPath,
  changeSentence,
  changeText,
  dayText,
  filesText,
  RING_DEPTH,
  segments,
  shareText,
  sizeOf,
  sortChildren,
  TILE_HEADER,
  treemapTiles,
} from '../../lib/space';
import { trashName } from '../../lib/platform';
import { store } from '../../store';

const OUTER = 190;
const CENTRE = 62;
const RING = (OUTER - CENTRE) / RING_DEPTH;
/** Rows listed beside the chart; the back end lists more, the page shows the largest. */
const ROW_LIMIT = 200;
/** The treemap's box, in its own units (it is scaled to the card's width). */
const MAP_W = 480;
const MAP_H = 400;
/** Largest files listed under the map. */
const LARGEST_LIMIT = 20;

export function SpaceView() {
  const space = store.space;
  const bin = trashName(store.appInfo.value?.platform);
  const { folder, measuring, progress, summary, trail, listings, error, notice, canUndo, busy, view, sort, largest, source } = space.state.value;
  const imported = summary?.imported === true;
  const listing = space.current();
  const [pointed, setPointed] = useState<{ at: number; child: SpaceChild } | null>(null);
  const rings = listing && view === 'rings' ? segments(listing, listings) : [];
  const tiles = listing && view === 'treemap' ? treemapTiles(listing, listings, MAP_W, MAP_H) : [];
  const since = listing?.since ?? 0;
  const rows = listing ? sortChildren(listing.children, since > 0 ? sort : 'size').slice(0, ROW_LIMIT) : [];
  // A row or segment that went away under the pointer (the folder changed) sends no leave
  // event: what was pointed at counts only in the folder it was pointed at in.
  const hovered = pointed && listing && pointed.at === listing.node ? pointed.child : null;
  const setHovered = (child: SpaceChild | null) => setPointed(child && listing ? { at: listing.node, child } : null);
  const total = listing ? sizeOf(listing) : 0;
  const here = trail[trail.length - 1];

  return (
    <div data-testid="space-view">
      <div class="view-header">
        <h2 class="view-title">Disk Usage</h2>
        <div class="muted small view-subtitle">See which folders and files take the space, and move what you no longer need to the {bin}.</div>
      </div>
      <form
        class="card input-card"
        onSubmit={(e) => {
          e.preventDefault();
          void space.measure();
        }}
      >
        <input
          class="text-field"
          type="text"
          value={folder}
          aria-label="Folder to measure"
          data-testid="space-input"
          onInput={(e) => space.setFolder((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="button" class="btn btn-ghost" disabled={measuring} data-testid="space-choose" onClick={() => void space.chooseFolder()}>
          Choose folder…
        </button>
        <button
          type="button"
          class="btn btn-ghost"
          disabled={measuring || busy}
          data-testid="space-import"
          title="Open a map saved by ncdu -o (from this computer or a server)"
          onClick={() => void space.importMap()}
        >
          Open ncdu file…
        </button>
        {measuring ? (
          <button type="button" class="btn btn-ghost find-btn" data-testid="space-stop" onClick={() => void space.stop()}>
            Stop
          </button>
        ) : (
          <button type="submit" class="btn btn-primary find-btn" data-testid="space-measure">
            Measure
          </button>
        )}
      </form>

      {measuring && (
        <div class="card space-progress" role="status" data-testid="space-progress">
          <div class="space-progress-bar" />
          <span>
            {`Measuring… ${plural(progress?.files ?? 0, 'file')} in ${plural(progress?.folders ?? 0, 'folder')}, ${formatBytes(progress?.bytes ?? 0)}`}
          </span>
        </div>
      )}
      {error !== '' && (
        <div class="card error-card" role="alert" data-testid="space-error">
          {error}
        </div>
      )}
      {notice !== '' && (
        <div class="card notice-card space-notice" role="status" data-testid="space-notice">
          <span>{notice}</span>
          {canUndo && (
            <button type="button" class="btn btn-ghost btn-small" disabled={busy} data-testid="space-undo" onClick={() => void space.undo()}>
              Undo
            </button>
          )}
        </div>
      )}

      {!summary && !measuring && error === '' && (
        <div class="card notice-card" data-testid="space-empty">
          Measure a folder to see where its space went. The home folder is measured when the field names none.
        </div>
      )}

      {summary && (
        <div class="muted small space-totals" data-testid="space-totals">
          {`${summary.path}: ${formatBytes(summary.allocated)} on disk (${formatBytes(summary.bytes)} of data) in ${plural(summary.files, 'file')} and ${plural(summary.folders, 'folder')}`}
          {summary.errors > 0 && ` · ${formatCount(summary.errors)} could not be read`}
          {summary.cancelled && ' · stopped before the end'}
        </div>
      )}
      {summary && imported && (
        <div class="card notice-card space-imported" role="note" data-testid="space-imported">
          {`Opened from ${source || 'an ncdu export'}. This map is shown only: its items cannot be opened or moved from here.`}
        </div>
      )}

      {summary && trail.length > 0 && (
        <div class="space-bar">
        <nav class="space-crumbs" aria-label="Folder path" data-testid="space-crumbs">
          {trail.map((step, i) =>
            i < trail.length - 1 ? (
              <span key={step.node}>
                <button type="button" class="space-crumb" data-testid="space-crumb" onClick={() => space.back(i)}>
                  {step.name}
                </button>
                <span class="space-crumb-sep">›</span>
              </span>
            ) : (
              <b key={step.node} class="space-crumb-here" data-testid="space-crumb-here" aria-current="location">
                {step.name}
              </b>
            ),
          )}
        </nav>
          <div class="space-tools">
            <div class="space-switch" role="group" aria-label="Drawing">
              <button type="button" class={`space-switch-btn${view === 'rings' ? ' is-on' : ''}`} aria-pressed={view === 'rings'} data-testid="space-view-rings" onClick={() => space.setView('rings')}>
                Rings
              </button>
              <button type="button" class={`space-switch-btn${view === 'treemap' ? ' is-on' : ''}`} aria-pressed={view === 'treemap'} data-testid="space-view-treemap" onClick={() => space.setView('treemap')}>
                Treemap
              </button>
            </div>
            <button type="button" class="btn btn-ghost btn-small" disabled={measuring} data-testid="space-export" title="Save this map in ncdu's export format" onClick={() => void space.exportMap()}>
              Export…
            </button>
          </div>
        </div>
      )}

      {summary && listing && (
        <div class="space-grid">
          <div class="card space-chart-card">
            {view === 'treemap' ? (
              <svg class="space-treemap" viewBox={`0 0 ${MAP_W} ${MAP_H}`} role="img" aria-label={`Treemap of ${here?.name ?? ''}`} data-testid="space-treemap">
                {tiles.map((t) => (
                  <g key={`${t.child.node}`}>
                    <rect
                      class={`space-tile space-c${t.colour} space-t${t.depth}${t.child.is_folder ? ' is-folder' : ''}${hovered?.node === t.child.node ? ' is-hovered' : ''}`}
                      x={t.x0}
                      y={t.y0}
                      width={t.x1 - t.x0}
                      height={t.y1 - t.y0}
                      data-testid="space-tile"
                      data-name={t.child.name}
                      data-depth={t.depth}
                      onMouseEnter={() => setHovered(t.child)}
                      onMouseLeave={() => setHovered(null)}
                      onClick={() => void space.enter(t.child)}
                    >
                      <title>{`${t.child.name} — ${formatBytes(sizeOf(t.child))}`}</title>
                    </rect>
                    {t.depth === 1 && t.x1 - t.x0 > 36 && t.y1 - t.y0 > 14 && (
                      <text class="space-tile-name" x={t.x0 + 4} y={t.y0 + TILE_HEADER - 4}>
                        {clip(`${t.child.name} ${formatBytes(sizeOf(t.child))}`, Math.floor((t.x1 - t.x0 - 8) / 6.2))}
                      </text>
                    )}
                  </g>
                ))}
              </svg>
            ) : (
            <svg class="space-chart" viewBox={`${-OUTER - 4} ${-OUTER - 4} ${2 * OUTER + 8} ${2 * OUTER + 8}`} role="img" aria-label={`Ring chart of ${here?.name ?? ''}`} data-testid="space-chart">
              {rings.map((s) => (
                <path
                  key={`${s.child.node}`}
                  class={`space-seg space-c${s.colour} space-d${s.depth}${s.child.is_folder ? ' is-folder' : ''}${hovered?.node === s.child.node ? ' is-hovered' : ''}`}
                  d={arcPath(s.start, s.end, CENTRE + (s.depth - 1) * RING + 1, CENTRE + s.depth * RING)}
                  data-testid="space-segment"
                  data-name={s.child.name}
                  data-depth={s.depth}
                  data-mid={midPoint(s.start, s.end, CENTRE + (s.depth - 0.5) * RING)}
                  onMouseEnter={() => setHovered(s.child)}
                  onMouseLeave={() => setHovered(null)}
                  onClick={() => void space.enter(s.child)}
                >
                  <title>{`${s.child.name} — ${formatBytes(sizeOf(s.child))}`}</title>
                </path>
              ))}
              <circle
                r={CENTRE - 2}
                class={`space-centre${trail.length > 1 ? ' can-go-up' : ''}`}
                data-testid="space-centre"
                onClick={() => space.back(trail.length - 2)}
              >
                <title>{trail.length > 1 ? 'Back to the folder above' : (here?.name ?? '')}</title>
              </circle>
              <text class="space-centre-size" y="-2" text-anchor="middle">
                {formatBytes(hovered ? sizeOf(hovered) : total)}
              </text>
              <text class="space-centre-name" y="18" text-anchor="middle">
                {clip(hovered ? hovered.name : (here?.name ?? ''), 14)}
              </text>
            </svg>
            )}
          </div>

          <div class={`card space-list-card${bin === 'Trash' ? '' : ' space-list-wide'}${since > 0 ? ' has-change' : ''}${imported ? ' is-imported' : ''}`}>
            {since > 0 && (
              <div class="muted small space-since" data-testid="space-since">
                {`Compared with the map of ${dayText(since)}`}
              </div>
            )}
            <div class="space-list-head muted small">
              <span>Name</span>
              {since > 0 ? (
                <button type="button" class={`space-sort space-num${sort === 'size' ? ' is-on' : ''}`} aria-pressed={sort === 'size'} data-testid="space-sort-size" onClick={() => space.setSort('size')}>
                  Size
                </button>
              ) : (
                <span class="space-num">Size</span>
              )}
              {since > 0 && (
                <button type="button" class={`space-sort space-num${sort === 'change' ? ' is-on' : ''}`} aria-pressed={sort === 'change'} data-testid="space-sort-change" onClick={() => space.setSort('change')}>
                  Change
                </button>
              )}
              <span class="space-num">Share</span>
              <span class="space-num space-files">Files</span>
              <span />
            </div>
            <ul class="space-list" data-testid="space-list">
              {rows.map((c) => (
                <li
                  key={c.node}
                  class={`space-row${hovered?.node === c.node ? ' is-hovered' : ''}`}
                  data-testid="space-row"
                  data-name={c.name}
                  onMouseEnter={() => setHovered(c)}
                  onMouseLeave={() => setHovered(null)}
                >
                  {c.is_folder ? (
                    <button type="button" class="space-name is-folder" title={c.path} onClick={() => void space.enter(c)}>
                      {c.name}
                    </button>
                  ) : (
                    <span class="space-name" title={c.path}>
                      {c.name}
                    </span>
                  )}
                  <span class="space-num" title={`${formatBytes(c.bytes)} of data`}>
                    {formatBytes(sizeOf(c))}
                  </span>
                  {since > 0 && (
                    <span class={`space-num space-change is-${c.change || 'unknown'}`} data-testid="space-change" title={changeSentence(c, since)}>
                      {changeText(c)}
                    </span>
                  )}
                  <span class="space-num space-share">
                    <i class="space-share-bar" style={{ width: `${total > 0 ? Math.min(100, (100 * sizeOf(c)) / total) : 0}%` }} />
                    {shareText(sizeOf(c), total)}
                  </span>
                  <span class="space-num space-files muted">{filesText(c)}</span>
                  <span class="space-actions">
                    {!imported && (
                      <>
                        <button type="button" class="btn btn-ghost btn-small" data-testid="space-open" onClick={() => void space.open(c.path)}>
                          Open
                        </button>
                        <button type="button" class="btn btn-ghost btn-small" disabled={busy} data-testid="space-trash" onClick={() => void space.trash(c)}>
                          Move to {bin}
                        </button>
                      </>
                    )}
                  </span>
                </li>
              ))}
              {listing.gone.map((g) => (
                <li key={`gone-${g.name}`} class="space-row is-gone" data-testid="space-gone" data-name={g.name}>
                  <span class="space-name muted">{g.name}</span>
                  <span class="space-num muted">—</span>
                  <span class="space-num space-change is-gone" title={`gone since ${dayText(since)} (it took ${formatBytes(g.before)})`}>
                    {`−${formatBytes(g.before)}`}
                  </span>
                  <span class="space-num muted">gone</span>
                  <span class="space-num space-files" />
                  <span />
                </li>
              ))}
              {listing.children.length === 0 && <li class="muted small space-none">This folder is empty.</li>}
            </ul>
            {listing.children.length + listing.more > ROW_LIMIT && (
              <div class="muted small space-more">{formatCount(listing.children.length + listing.more - ROW_LIMIT)} smaller items not listed</div>
            )}
          </div>
        </div>
      )}

      {summary && listing && largest !== null && (
        <div class="card space-largest-card" data-testid="space-largest">
          <div class="space-largest-title">{`Largest files in ${here?.name ?? ''}`}</div>
          {largest.length === 0 && <div class="muted small space-none">No files in this folder.</div>}
          <ul class="space-largest-list">
            {largest.slice(0, LARGEST_LIMIT).map((f) => (
              <li key={f.node} class="space-largest-row" data-testid="space-largest-row" data-name={f.name}>
                <span class="space-name" title={f.path || f.name}>
                  {f.name}
                </span>
                <span class="muted small space-largest-where" title={f.path}>
                  {f.path === '' ? '' : shortenPath(parentOf(f.path), 60)}
                </span>
                <span class="space-num">{formatBytes(sizeOf(f))}</span>
                {!imported && (
                  <button type="button" class="btn btn-ghost btn-small" data-testid="space-largest-open" onClick={() => void space.open(f.path)}>
                    Open
                  </button>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

/** The middle of a segment (for pointing at it), "x y" in the chart's units. */
function midPoint(start: number, end: number, r: number): string {
  const a = (start + end) / 2;
  return `${(r * Math.sin(a)).toFixed(1)} ${(-r * Math.cos(a)).toFixed(1)}`;
}

/** The folder a file's path lies in. */
function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
}

function clip(text: string, limit: number): string {
  return text.length <= limit ? text : `${text.slice(0, limit - 1)}…`;
}
