// The Dashboard tab: the dashboard, then scan -> review -> clean -> done.
import { useState } from 'preact/hooks';
import type { Navigate } from '../../app';
import { AlertIcon, CheckIcon, RefreshIcon } from '../../components/icons';
import { Checkbox, Spinner } from '../../components/ui';
import {
  cleanCategories,
  cleanTotals,
  durationSeconds,
  foundCategories,
  deletesForGood,
  emptyTrashQuestion,
  noTrashWarning,
  selectedBytes,
  selectedCategories,
  selectedTrash,
  skipSummary,
  type CleanerState,
} from '../../lib/cleaner';
import { formatBytes, formatCount, shortenPath } from '../../lib/format';
import { trashName } from '../../lib/platform';
import { store } from '../../store';
import { Dashboard } from './Dashboard';

export interface CleanerScreenProps {
  platform: string | undefined;
  navigate: Navigate;
}

export function CleanerScreen({ platform, navigate }: CleanerScreenProps) {
  // The flow lives in the store: a scan or clean started here goes on, and its outcome is shown,
  // whichever tab the user visits meanwhile.
  const { state: flow, dispatch, startScan, startClean } = store.cleaner;
  const state = flow.value;
  const bin = trashName(platform);
  // Asking before selected categories without a Trash are deleted for good.
  const [confirming, setConfirming] = useState(false);

  async function requestClean() {
    if (state.phase !== 'results' || selectedCategories(state).length === 0) return;
    // Emptying the Trash cannot be undone: asked first, and a "no" cleans nothing at all.
    const trash = selectedTrash(state);
    if (trash.length > 0 && !(await store.dialogs.confirm(emptyTrashQuestion(trash, bin), { confirmLabel: `Empty ${bin}`, danger: true }))) return;
    // The answer may come after the user left the results (a rescan): nothing is cleaned then.
    const now = flow.value;
    if (now.phase !== 'results' || selectedCategories(now).length === 0) return;
    if (selectedCategories(now).some((c) => deletesForGood(now, c))) setConfirming(true);
    else void startClean();
  }

  function confirmClean() {
    setConfirming(false);
    void startClean();
  }

  return (
    <div class="cleaner">
      {state.error !== null && (
        <div class="card banner" role="alert" data-testid="error-banner">
          <AlertIcon size={18} />
          <span>{state.error}</span>
        </div>
      )}
      {state.phase === 'idle' && <Dashboard onScan={startScan} navigate={navigate} />}
      {state.phase === 'scanning' && <ScanningView state={state} />}
      {state.phase === 'results' && state.summary && (
        <ResultsView
          state={state}
          bin={bin}
          onRescan={startScan}
          onClean={() => void requestClean()}
          onToggle={(id) => dispatch({ type: 'toggleSelected', id })}
          onExpand={(id) => dispatch({ type: 'toggleExpanded', id })}
          onUseTrash={(value) => dispatch({ type: 'setUseTrash', value })}
        />
      )}
      {state.phase === 'cleaning' && (
        <div class="card center-card" data-testid="cleaning-view">
          <Spinner size={44} />
          <h2 class="center-title cleaning-title">Cleaning…</h2>
          <p class="muted">Files currently open or in use are skipped automatically for safety.</p>
        </div>
      )}
      {state.phase === 'done' && <DoneView state={state} bin={bin} onBack={startScan} />}
      {confirming && state.phase === 'results' && (
        <div class="dialog-backdrop">
          <div class="card dialog" role="dialog" aria-modal="true" aria-labelledby="no-trash-title" data-testid="no-trash-dialog">
            <h2 id="no-trash-title" class="dialog-title">Delete for good?</h2>
            <p>{noTrashWarning(bin)}</p>
            <p class="muted small" data-testid="no-trash-dialog-categories">
              {selectedCategories(state)
                .filter((c) => deletesForGood(state, c))
                .map((c) => c.name)
                .join(', ')}
            </p>
            <p class="muted small">This cannot be undone.</p>
            <div class="dialog-actions">
              <button type="button" class="btn btn-ghost" data-testid="no-trash-cancel" onClick={() => setConfirming(false)}>
                Cancel
              </button>
              <button type="button" class="btn btn-primary" data-testid="no-trash-confirm" onClick={confirmClean}>
                Clean and delete for good
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

function ScanningView({ state }: { state: CleanerState }) {
  const p = state.progress;
  const pct = p && p.total > 0 ? Math.min(100, (p.done / p.total) * 100) : 0;
  return (
    <div class="card center-card" data-testid="scanning-view">
      <Spinner size={44} />
      <h2 class="center-title" data-testid="scan-title">
        {p ? `Scanning: ${p.category_name}` : 'Scanning…'}
      </h2>
      {p && (
        <>
          <div class="scan-bar" data-testid="scan-progress-bar" aria-valuenow={Math.round(pct)} role="progressbar">
            <div class="scan-bar-fill" style={{ width: `${pct}%` }} />
          </div>
          <div class="scan-bytes" data-testid="scan-bytes">
            {formatBytes(p.bytes_so_far)}
          </div>
          <div class="muted small" data-testid="scan-count">
            {p.done} of {p.total} areas checked
          </div>
        </>
      )}
    </div>
  );
}

interface ResultsProps {
  state: CleanerState;
  bin: string;
  onRescan: () => void;
  onClean: () => void;
  onToggle: (id: string) => void;
  onExpand: (id: string) => void;
  onUseTrash: (value: boolean) => void;
}

function ResultsView({ state, bin, onRescan, onClean, onToggle, onExpand, onUseTrash }: ResultsProps) {
  const summary = state.summary!;
  const found = foundCategories(state);
  const clean = cleanCategories(state);
  const selected = selectedBytes(state);
  const anySelected = selectedCategories(state).length > 0;

  return (
    <div class="results" data-testid="results-view">
      <div class="card results-header">
        <div>
          <div class="section-label">SAFE TO CLEAN</div>
          <div class="results-total" data-testid="results-total">
            {formatBytes(summary.total_bytes)}
          </div>
          <div class="muted small" data-testid="results-line">
            {`${formatCount(summary.total_files)} files across ${found.length} areas · scanned in ${durationSeconds(summary.duration_ms)}s`}
          </div>
        </div>
        <button type="button" class="btn btn-ghost rescan-btn" data-testid="rescan-button" onClick={onRescan}>
          <RefreshIcon size={15} />
          Rescan Drive
        </button>
      </div>

      <div class="results-grid">
        {found.map((c) => {
          const open = state.expanded === c.id;
          return (
            <div
              key={c.id}
              class={`card category-card${open ? ' open' : ''}${state.selection[c.id] === true ? '' : ' unselected'}`}
              data-testid={`category-${c.id}`}
            >
              <div class="category-head">
                <Checkbox
                  checked={state.selection[c.id] === true}
                  onChange={() => onToggle(c.id)}
                  label={`Select ${c.name}`}
                  testid={`category-${c.id}-checkbox`}
                />
                <span class="category-name">{c.name}</span>
              </div>
              <div class="muted small category-desc">{c.description}</div>
              {deletesForGood(state, c) && (
                <div class="small category-warning" role="note" data-testid={`category-${c.id}-no-trash`}>
                  {noTrashWarning(bin)}
                </div>
              )}
              <div class="category-size">{formatBytes(c.bytes)}</div>
              <div class="muted small">{formatCount(c.files)} files</div>
              <div class="category-foot">
                <button
                  type="button"
                  class="btn btn-ghost review-btn"
                  data-testid={`category-${c.id}-review`}
                  aria-expanded={open}
                  aria-controls={open ? `preview-${c.id}` : undefined}
                  onClick={() => onExpand(c.id)}
                >
                  {open ? 'Hide details' : 'Review files →'}
                </button>
              </div>
              {open && (
                <div class="file-preview" id={`preview-${c.id}`} data-testid={`category-${c.id}-preview`}>
                  <div class="muted small">Locations: {c.roots.join(' · ')}</div>
                  <div class="muted small preview-label">Largest files:</div>
                  {c.top_files.map((f, i) => (
                    <div key={i} class="file-line" data-testid="top-file-row">
                      <span class="mono file-path" title={f.path}>
                        {shortenPath(f.path, 80)}
                      </span>
                      <span class="mono">{formatBytes(f.size)}</span>
                    </div>
                  ))}
                </div>
              )}
            </div>
          );
        })}
        {clean.length > 0 && (
          <div class="card already-clean" data-testid="already-clean">
            <span class="muted small">Already clean: {clean.map((c) => c.name).join(', ')}</span>
          </div>
        )}
      </div>

      <div class="card dock" data-testid="action-dock">
        <label class="dock-trash small">
          <Checkbox checked={state.useTrash} onChange={onUseTrash} testid="use-trash-checkbox" />
          {`Move to ${bin} (recoverable)`}
        </label>
        <span class="spacer" />
        <span class="dock-selected" data-testid="selected-bytes">
          {formatBytes(selected)} selected
        </span>
        <button type="button" class="btn btn-primary dock-clean" disabled={!anySelected} data-testid="clean-button" onClick={onClean}>
          Clean {formatBytes(selected)}
        </button>
      </div>
    </div>
  );
}

function DoneView({ state, bin, onBack }: { state: CleanerState; bin: string; onBack: () => void }) {
  const t = cleanTotals(state.cleanResults);
  const deleted = t.movedToTrash && t.deleted > 0 ? ` (${formatCount(t.deleted)} deleted for good)` : '';
  const skips = skipSummary(t, bin, formatCount);
  const skipped = skips === '' ? '' : `, ${skips}`;
  return (
    <div class="card center-card" data-testid="done-view">
      <div class="done-circle">
        <CheckIcon size={32} strokeWidth={3} />
      </div>
      <h2 class="done-title" data-testid="done-title">
        {formatBytes(t.freed)} cleaned!
      </h2>
      <p class="muted done-line" data-testid="done-line">
        {`${formatCount(t.removed)} files removed${deleted}${skipped}.`}
      </p>
      {t.movedToTrash && (
        <p class="done-note" data-testid="done-trash-note">
          {`Files are safely in your ${bin}. Empty it whenever you want to reclaim space permanently.`}
        </p>
      )}
      <button type="button" class="btn btn-primary btn-big" data-testid="back-to-dashboard" onClick={onBack}>
        Back to Dashboard
      </button>
    </div>
  );
}
