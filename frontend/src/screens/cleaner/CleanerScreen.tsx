// The Dashboard tab: the dashboard, then scan -> review -> clean -> done.
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import type { Navigate } from '../../app';
import { backend } from '../../api/client';
import type { Unsubscribe } from '../../api/transport';
import { AlertIcon, CheckIcon, RefreshIcon } from '../../components/icons';
import { Checkbox, Spinner, useAlive } from '../../components/ui';
import type { CleanResult } from '../../api/types';
import {
  cleanCalls,
  cleanCategories,
  cleanerReducer,
  cleanTotals,
  durationSeconds,
  foundCategories,
  initialCleanerState,
  selectedBytes,
  selectedCategories,
  selectedTrash,
  type CleanerState,
} from '../../lib/cleaner';
import { errorText, formatBytes, formatCount, shortenPath } from '../../lib/format';
import { applyCleanToLastScan, saveLastScan } from '../../lib/lastScan';
import { trashName } from '../../lib/platform';
import { addToTally } from '../../lib/tally';
import { Dashboard } from './Dashboard';

export interface CleanerScreenProps {
  platform: string | undefined;
  navigate: Navigate;
}

export function CleanerScreen({ platform, navigate }: CleanerScreenProps) {
  const [state, dispatch] = useReducer(cleanerReducer, initialCleanerState);
  const alive = useAlive();
  // Only the newest scan may change the screen.
  const scanGeneration = useRef(0);
  const bin = trashName(platform);
  // Emptying the Trash cannot be undone: the clean button asks first when it is selected.
  const [askEmpty, setAskEmpty] = useState(false);

  async function startScan() {
    const generation = ++scanGeneration.current;
    const current = () => alive.current && generation === scanGeneration.current;
    dispatch({ type: 'scanStarted' });

    let unsubscribe: Unsubscribe;
    try {
      // The listener must be in place before the scan starts, or its first events are lost.
      unsubscribe = await backend.onScanProgress((payload) => {
        if (current()) dispatch({ type: 'progress', payload });
      });
    } catch (e) {
      if (current()) dispatch({ type: 'scanFailed', error: errorText(e) });
      return;
    }
    try {
      const summary = await backend.scan();
      if (current()) {
        saveLastScan(summary, Date.now());
        dispatch({ type: 'scanSucceeded', summary });
      }
    } catch (e) {
      if (current()) dispatch({ type: 'scanFailed', error: errorText(e) });
    } finally {
      unsubscribe();
    }
  }

  function requestClean() {
    if (state.phase !== 'results' || selectedCategories(state).length === 0) return;
    if (selectedTrash(state).length > 0) setAskEmpty(true);
    else void startClean();
  }

  async function startClean() {
    setAskEmpty(false);
    const selected = selectedCategories(state);
    if (state.phase !== 'results' || selected.length === 0) return;
    dispatch({ type: 'cleanStarted' });
    const results: CleanResult[] = [];
    // The files are gone whether or not this screen is still shown, so the lifetime tally
    // and the stored scan are brought up to date in any case, also for a first call that
    // succeeded before a second one failed.
    const account = () => {
      const totals = cleanTotals(results);
      addToTally(totals.freed, totals.removed);
      applyCleanToLastScan(results);
    };
    try {
      for (const call of cleanCalls(selected, state.useTrash)) results.push(...(await backend.clean(call.ids, call.useTrash)));
      account();
      if (alive.current) dispatch({ type: 'cleanSucceeded', results });
    } catch (e) {
      if (results.length > 0) account();
      if (alive.current) dispatch({ type: 'cleanFailed', error: errorText(e) });
    }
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
          onClean={requestClean}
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
      {askEmpty && state.phase === 'results' && (
        <EmptyTrashDialog state={state} bin={bin} onConfirm={() => void startClean()} onCancel={() => setAskEmpty(false)} />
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
    <div data-testid="results-view">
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
            <div key={c.id} class={`card category-card${open ? ' open' : ''}`} data-testid={`category-${c.id}`}>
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
              <div class="category-size">{formatBytes(c.bytes)}</div>
              <div class="muted small">{formatCount(c.files)} files</div>
              <div class="category-foot">
                <button
                  type="button"
                  class="btn btn-ghost review-btn"
                  data-testid={`category-${c.id}-review`}
                  onClick={() => onExpand(c.id)}
                >
                  {open ? 'Hide details' : 'Review files →'}
                </button>
              </div>
              {open && (
                <div class="file-preview" data-testid={`category-${c.id}-preview`}>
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
  const skipped = t.skipped > 0 ? `, ${formatCount(t.skipped)} skipped (in use)` : '';
  return (
    <div class="card center-card" data-testid="done-view">
      <div class="done-circle">
        <CheckIcon size={32} strokeWidth={3} />
      </div>
      <h2 class="done-title" data-testid="done-title">
        {formatBytes(t.freed)} cleaned!
      </h2>
      <p class="muted done-line" data-testid="done-line">
        {`Your PC is optimized. ${formatCount(t.removed)} files removed${skipped}.`}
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

interface EmptyTrashProps {
  state: CleanerState;
  bin: string;
  onConfirm: () => void;
  onCancel: () => void;
}

// Asks before the Trash is emptied: its files are deleted for good.
function EmptyTrashDialog({ state, bin, onConfirm, onCancel }: EmptyTrashProps) {
  const trash = selectedTrash(state);
  const bytes = trash.reduce((n, c) => n + c.bytes, 0);
  const files = trash.reduce((n, c) => n + c.files, 0);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel]);
  return (
    <div class="overlay" data-testid="empty-trash-dialog">
      <div class="card confirm-dialog" role="alertdialog" aria-modal="true" aria-labelledby="empty-trash-title" aria-describedby="empty-trash-text">
        <h2 id="empty-trash-title" class="confirm-title">{`Empty the ${bin} for good?`}</h2>
        <p id="empty-trash-text" class="muted">
          {`${formatCount(files)} files (${formatBytes(bytes)}) in the ${bin} will be deleted for good. This cannot be undone.`}
        </p>
        <div class="confirm-actions">
          <button type="button" class="btn btn-ghost" ref={cancel} data-testid="empty-trash-cancel" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" class="btn btn-danger" data-testid="empty-trash-confirm" onClick={onConfirm}>
            {`Empty ${bin}`}
          </button>
        </div>
      </div>
    </div>
  );
}
