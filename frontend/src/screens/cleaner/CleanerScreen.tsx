// The Dashboard tab: the dashboard, then scan -> review -> clean -> done.
import { useState } from 'preact/hooks';
import type { Navigate } from '../../app';
import type { CategoryScan } from '../../api/types';
import { AlertIcon, CheckIcon, RefreshIcon } from '../../components/icons';
import { Checkbox, Spinner } from '../../components/ui';
import {
  categoryTotals,
  cleanCategories,
  cleanOverall,
  cleanTotals,
  durationSeconds,
  foundCategories,
  deletesForGood,
  needsReview,
  noTrashWarning,
  recoverableSplit,
  selectedBytes,
  selectedCategories,
  selectedFiles,
  sizeText,
  skipSummary,
  walkErrorSummary,
  type CleanerState,
} from '../../lib/cleaner';
import { formatBytes, formatCount, plural } from '../../lib/format';
import { expectedScanBytes, readLastScan, scanShare } from '../../lib/lastScan';
import { systemFreed } from '../../lib/systemFiles';
import { trashName } from '../../lib/platform';
import { store } from '../../store';
import type { SystemState } from '../../store/system';
import { Dashboard } from './Dashboard';
import { ReviewPanel } from './ReviewPanel';
import { SystemFilesGroup } from './SystemFiles';

export interface CleanerScreenProps {
  platform: string | undefined;
  navigate: Navigate;
}

export function CleanerScreen({ platform, navigate }: CleanerScreenProps) {
  // The flow lives in the store: a scan or clean started here goes on, and its outcome is shown,
  // whichever tab the user visits meanwhile.
  const { state: flow, dispatch, startScan, requestClean, setSelected, stop, undo } = store.cleaner;
  const state = flow.value;
  const bin = trashName(platform);
  // A new scan lists afresh: a review still open would show rows of the scan before.
  const scan = () => {
    store.review.close();
    // The system's own files are measured with every scan, apart from the user's categories.
    void store.system.scan();
    return startScan();
  };

  return (
    <div class="cleaner">
      {state.error !== null && (
        <div class="card banner" role="alert" data-testid="error-banner">
          <AlertIcon size={18} />
          <span>{state.error}</span>
        </div>
      )}
      {state.phase === 'idle' && <Dashboard onScan={scan} navigate={navigate} />}
      {state.phase === 'scanning' && <ScanningView state={state} onStop={stop} />}
      {state.phase === 'results' && state.summary && (
        <ResultsView
          state={state}
          bin={bin}
          onRescan={scan}
          onClean={() => void requestClean()}
          onToggle={(id, value) => void setSelected(id, value)}
          onUseTrash={(value) => dispatch({ type: 'setUseTrash', value })}
        />
      )}
      {state.phase === 'cleaning' && <CleaningView state={state} onStop={stop} />}
      {state.phase === 'done' && (
        <DoneView state={state} bin={bin} onUndo={undo} onBack={() => dispatch({ type: 'showDashboard' })} onRescan={scan} />
      )}
    </div>
  );
}

/** "All recoverable from the Trash", or how much of the clean is deleted for good. */
function splitText({ recoverable, forGood }: { recoverable: number; forGood: number }, bin: string): string {
  if (forGood === 0) return `all recoverable from the ${bin}`;
  if (recoverable === 0) return 'all deleted for good';
  return `${formatBytes(recoverable)} recoverable · ${formatBytes(forGood)} deleted for good`;
}

/** The system files cleaned meanwhile, counted apart from this clean. */
function systemLine(state: SystemState): string {
  if (state.phase !== 'done' || state.results.length === 0) return '';
  return `System files, cleaned separately: ${formatBytes(systemFreed(state.results).bytes)} freed.`;
}

/** A progress bar at `share` (0 to 1) of its length; moving without a length where share is null. */
function Bar({ share, testid, label }: { share: number | null; testid: string; label: string }) {
  if (share === null) {
    return (
      <div class="scan-bar indeterminate" data-testid={testid} data-share="" role="progressbar" aria-label={label}>
        <div class="scan-bar-fill" />
      </div>
    );
  }
  const pct = Math.min(100, Math.max(0, share * 100));
  return (
    <div class="scan-bar" data-testid={testid} data-share={share} aria-valuenow={Math.round(pct)} aria-valuemin={0} aria-valuemax={100} role="progressbar" aria-label={label}>
      <div class="scan-bar-fill" style={{ width: `${pct}%` }} />
    </div>
  );
}

function StopButton({ stopping, onStop, testid }: { stopping: boolean; onStop: () => void; testid: string }) {
  return (
    <button type="button" class="btn stop-btn" data-testid={testid} disabled={stopping} onClick={onStop}>
      {stopping ? 'Stopping…' : 'Stop'}
    </button>
  );
}

/**
 * The one progress card of a scan and of a clean: what the whole operation has done (bytes and
 * files), how far it is, the area it is working on now, and a Stop button.
 */
function ProgressCard(props: {
  testid: string;
  title: string;
  titleTestid: string;
  area: string;
  /** How far the whole operation is, 0 to 1; null when that cannot be known. */
  share: number | null;
  barLabel: string;
  barTestid: string;
  bytes: string;
  bytesTestid: string;
  count: string;
  countTestid: string;
  note?: string;
  stopping: boolean;
  onStop: () => void;
  stopTestid: string;
}) {
  return (
    <div class="card center-card" data-testid={props.testid}>
      <Spinner size={44} />
      <h2 class="center-title" data-testid={props.titleTestid}>
        {props.title}
      </h2>
      <div class="muted small progress-area" data-testid={`${props.testid}-area`}>
        {props.area}
      </div>
      <Bar share={props.share} testid={props.barTestid} label={props.barLabel} />
      <div class="scan-bytes" data-testid={props.bytesTestid}>
        {props.bytes}
      </div>
      <div class="muted small" data-testid={props.countTestid}>
        {props.count}
      </div>
      {props.note && <p class="muted small">{props.note}</p>}
      <StopButton stopping={props.stopping} onStop={props.onStop} testid={props.stopTestid} />
    </div>
  );
}

function ScanningView({ state, onStop }: { state: CleanerState; onStop: () => void }) {
  const p = state.progress;
  // How much a scan will find is known only once it ends: the bar measures the bytes found so
  // far against what the last scan found (as the cleans since left it), and just moves on the
  // first scan. Read once: the stored scan changes only when this one answers.
  const [expected] = useState(() => expectedScanBytes(readLastScan()));
  const found = p?.bytes_so_far ?? 0;
  const area = p ? p.walking_name : 'the first areas';
  return (
    <ProgressCard
      testid="scanning-view"
      title="Scanning…"
      titleTestid="scan-title"
      area={area ? `Checking ${area}` : 'Finishing…'}
      share={scanShare(found, expected)}
      barLabel={expected === null ? 'Scanning' : `Found so far, against the ${formatBytes(expected)} the last scan found`}
      barTestid="scan-progress-bar"
      bytes={formatBytes(found)}
      bytesTestid="scan-bytes"
      count={`found so far in ${plural(p?.files_so_far ?? 0, 'file')}${expected === null ? '' : ` · the last scan found ${formatBytes(expected)}`}`}
      countTestid="scan-count"
      stopping={state.stopping}
      onStop={onStop}
      stopTestid="scan-stop"
    />
  );
}

function CleaningView({ state, onStop }: { state: CleanerState; onStop: () => void }) {
  const name = state.summary?.categories.find((c) => c.id === state.cleaningId)?.name;
  const overall = cleanOverall(state);
  return (
    <ProgressCard
      testid="cleaning-view"
      title={name ? `Cleaning: ${name}` : 'Cleaning…'}
      titleTestid="cleaning-title"
      area={`${plural(selectedCategories(state).length, 'area')} in this clean`}
      share={overall.bytesTotal > 0 ? overall.bytes / overall.bytesTotal : 0}
      barLabel="Bytes of this clean done"
      barTestid="clean-progress-bar"
      bytes={`${formatBytes(overall.bytes)} of ${formatBytes(overall.bytesTotal)}`}
      bytesTestid="clean-bytes"
      count={`${formatCount(overall.done)} of ${plural(overall.total, 'file')}`}
      countTestid="clean-count"
      note="Files currently open or in use are skipped automatically for safety."
      stopping={state.stopping}
      onStop={onStop}
      stopTestid="clean-stop"
    />
  );
}

interface ResultsProps {
  state: CleanerState;
  bin: string;
  onRescan: () => void;
  onClean: () => void;
  onToggle: (id: string, value: boolean) => void;
  onUseTrash: (value: boolean) => void;
}

function ResultsView({ state, bin, onRescan, onClean, onToggle, onUseTrash }: ResultsProps) {
  const summary = state.summary!;
  const found = foundCategories(state);
  const clean = cleanCategories(state);
  const selected = selectedBytes(state);
  const anySelected = selectedCategories(state).length > 0;
  const reviewing = found.find((c) => c.id === store.review.state.value.id);
  const usual = found.filter((c) => !needsReview(c));
  const toReview = found.filter((c) => needsReview(c));

  const card = (c: CategoryScan) => {
    const ticked = state.selection[c.id] === true;
    const totals = categoryTotals(state, c);
    const size = sizeText(state, c);
    return (
      <div key={c.id} class={`card category-card${ticked ? '' : ' unselected'}`} data-testid={`category-${c.id}`}>
        <div class="category-head">
          <Checkbox checked={ticked} onChange={(v) => onToggle(c.id, v)} label={`Select ${c.name}`} testid={`category-${c.id}-checkbox`} />
          <span class="category-name">{c.name}</span>
        </div>
        <div class="muted small category-desc">{c.description}</div>
        {deletesForGood(state, c) && (
          <div class="small category-warning" role="note" data-testid={`category-${c.id}-no-trash`}>
            {noTrashWarning(bin)}
          </div>
        )}
        <div class="category-size" data-testid={`category-${c.id}-size`}>
          {size.size}
        </div>
        {size.disk !== '' && (
          <div class="muted small" data-testid={`category-${c.id}-disk`}>
            {size.disk}
          </div>
        )}
        <div class="muted small">{plural(totals.files, 'file')}</div>
        <div class="category-foot">
          <button
            type="button"
            class="btn btn-ghost review-btn"
            data-testid={`category-${c.id}-review`}
            onClick={() => void store.review.open(c.id)}
          >
            Review files →
          </button>
        </div>
      </div>
    );
  };

  return (
    <div class="results" data-testid="results-view">
      <div class="card results-header">
        <div>
          <div class="section-label">TICKED TO CLEAN</div>
          <div class="results-total" data-testid="results-total">
            {formatBytes(selected)}
          </div>
          <div class="muted small" data-testid="results-line">
            {`${plural(selectedFiles(state), 'file')} in ${plural(selectedCategories(state).length, 'area')} · found ${formatBytes(summary.total_bytes)} in ${plural(found.length, 'area')} · scanned in ${durationSeconds(summary.duration_ms)}s`}
          </div>
          {summary.cancelled && (
            <div class="small category-warning" data-testid="scan-stopped-note">
              The scan was stopped: these figures cover only the part checked.
            </div>
          )}
        </div>
        <button type="button" class="btn btn-ghost rescan-btn" data-testid="rescan-button" onClick={onRescan}>
          <RefreshIcon size={15} />
          Scan again
        </button>
      </div>

      {reviewing ? (
        <div class="results-grid">
          <ReviewPanel category={reviewing} onClose={() => store.review.close()} />
        </div>
      ) : (
        <>
          <div class={`results-grid${toReview.length > 0 ? ' before-review' : ''}`}>
            {usual.map(card)}
            {clean.length > 0 && (
              <div class="card already-clean" data-testid="already-clean">
                <span class="muted small">Already clean: {clean.map((c) => c.name).join(', ')}</span>
              </div>
            )}
          </div>
          {toReview.length > 0 && (
            <div class="review-section" data-testid="review-before-cleaning">
              <div class="section-label review-section-label">Review before cleaning</div>
              <div class="results-grid">{toReview.map(card)}</div>
            </div>
          )}
          <SystemFilesGroup />
        </>
      )}

      <div class="card dock" data-testid="action-dock">
        <label class="dock-trash small">
          <Checkbox checked={state.useTrash} onChange={onUseTrash} testid="use-trash-checkbox" />
          {`Move to ${bin}`}
        </label>
        <span class="spacer" />
        <span class="dock-selected">
          <span data-testid="selected-bytes">{formatBytes(selected)} selected</span>
          {anySelected && (
            <span class="muted small dock-split" data-testid="dock-split">
              {splitText(recoverableSplit(state), bin)}
            </span>
          )}
        </span>
        <button
          type="button"
          class={`btn ${state.useTrash ? 'btn-primary' : 'btn-danger'} dock-clean`}
          disabled={!anySelected}
          data-testid="clean-button"
          onClick={onClean}
        >
          {state.useTrash ? `Clean ${formatBytes(selected)}` : `Delete ${formatBytes(selected)} permanently`}
        </button>
      </div>
    </div>
  );
}

interface DoneProps {
  state: CleanerState;
  bin: string;
  onUndo: () => void;
  onBack: () => void;
  onRescan: () => void;
}

function DoneView({ state, bin, onUndo, onBack, onRescan }: DoneProps) {
  const t = cleanTotals(state.cleanResults);
  const skips = skipSummary(t, bin, formatCount);
  const unread = walkErrorSummary(t.walkErrors, formatCount);
  const deletedBytes = t.freed - t.trashedBytes;
  const undo = state.undo;
  return (
    <div class="card center-card" data-testid="done-view">
      <div class="done-circle">
        <CheckIcon size={32} strokeWidth={3} />
      </div>
      {t.cancelled && (
        <p class="small category-warning done-stopped" data-testid="done-stopped">
          Stopped before the end: what is below was done; the rest was not touched.
        </p>
      )}
      {t.trashed > 0 && (
        <h2 class="done-title" data-testid="done-title">
          {`${plural(t.trashed, 'file')} moved to the ${bin}`}
        </h2>
      )}
      {t.trashed > 0 && (
        <p class="done-line" data-testid="done-trash-line">
          {`${formatBytes(t.trashedBytes)} moved to the ${bin}. Empty it whenever you want to reclaim the space.`}
        </p>
      )}
      {(t.trashed === 0 || t.deleted > 0) && (
        <h2 class={t.trashed > 0 ? 'done-subtitle' : 'done-title'} data-testid={t.trashed > 0 ? 'done-freed' : 'done-title'}>
          {`${formatBytes(deletedBytes)} freed`}
        </h2>
      )}
      {t.deleted > 0 && (
        <p class="muted done-line" data-testid="done-deleted-line">
          {`${plural(t.deleted, 'file')} deleted permanently.`}
        </p>
      )}
      {systemLine(store.system.state.value) !== '' && (
        <p class="muted done-line" data-testid="done-system">
          {systemLine(store.system.state.value)}
        </p>
      )}
      {skips !== '' && (
        <p class="muted done-line" data-testid="done-skips">
          {`${skips}.`}
        </p>
      )}
      {unread !== '' && (
        <p class="small category-warning done-line" data-testid="done-walk-errors">
          {`${unread}.`}
        </p>
      )}
      {t.trashed > 0 && undo.kind === 'none' && (
        <button type="button" class="btn undo-btn" data-testid="undo-button" onClick={onUndo}>
          <RefreshIcon size={15} />
          Undo
        </button>
      )}
      {undo.kind === 'running' && (
        <p class="muted small" data-testid="undo-running">
          {`Putting the files back from the ${bin}…`}
        </p>
      )}
      {undo.kind === 'done' && (
        <div class="undo-result" data-testid="undo-result">
          <p class="undo-done">{`Undone: ${plural(undo.result.restored, 'file')} (${formatBytes(undo.result.bytes_on_disk ?? undo.result.bytes ?? 0)}) restored to where they were.`}</p>
          {store.cleaner.rescanning.value && (
            <p class="muted small" data-testid="undo-measuring">
              Measuring those areas again for the dashboard…
            </p>
          )}
          {undo.result.already_gone > 0 && <p class="muted small">{`${plural(undo.result.already_gone, 'file')} already gone from the ${bin}.`}</p>}
          {undo.result.passed_over > 0 && <p class="muted small">{`${plural(undo.result.passed_over, 'file')} passed over: the record names them outside the ${bin} Klarix uses.`}</p>}
          {undo.result.conflicts.length > 0 && (
            <div class="small category-warning" data-testid="undo-conflicts">
              <p>{`${plural(undo.result.conflicts.length, 'file')} left in the ${bin}: something new is at their place now.`}</p>
              {undo.result.conflicts.slice(0, 5).map((p) => (
                <p key={p} class="mono">
                  {p}
                </p>
              ))}
            </div>
          )}
        </div>
      )}
      {undo.kind === 'failed' && (
        <p class="small category-warning" role="alert" data-testid="undo-failed">
          {`Undo failed: ${undo.error}`}
        </p>
      )}
      <div class="done-actions">
        <button type="button" class="btn btn-ghost" data-testid="rescan-after-clean" onClick={onRescan}>
          <RefreshIcon size={15} />
          Scan again
        </button>
        <button type="button" class="btn btn-primary btn-big" data-testid="back-to-dashboard" onClick={onBack}>
          Back to Dashboard
        </button>
      </div>
    </div>
  );
}
