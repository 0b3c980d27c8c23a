// How far the running search has come, with its pause, and what the last one took from the
// digests earlier searches read.
import type { DuplicatesProgress } from '../../../api/types';
import { formatBytes, formatCount, plural } from '../../../lib/format';
import { store } from '../../../store';

export function progressText(progress: DuplicatesProgress | null, paused: boolean): string {
  if (progress === null) return paused ? 'Paused.' : 'Looking through the folder…';
  const remembered = progress.files_remembered > 0 ? ` · ${formatCount(progress.files_remembered)} remembered` : '';
  const text = `${plural(progress.files_seen, 'file')} found · ${formatCount(progress.files_hashed)} compared (${formatBytes(progress.bytes_hashed)} read)${remembered}`;
  return paused ? `Paused: ${text}` : text;
}

/** The pause or resume button of the running search. */
export function PauseButton() {
  const duplicates = store.duplicates;
  const { paused, stopping } = duplicates.state.value;
  return (
    <button
      type="button"
      class="btn btn-ghost find-btn"
      disabled={stopping}
      data-testid={paused ? 'duplicates-resume' : 'duplicates-pause'}
      onClick={() => void (paused ? duplicates.resume() : duplicates.pause())}
    >
      {paused ? 'Resume' : 'Pause'}
    </button>
  );
}

/** After a search: how many files came from what earlier searches read. */
export function RememberedLine() {
  const { lastProgress, searching } = store.duplicates.state.value;
  if (searching || lastProgress === null || lastProgress.files_remembered === 0) return null;
  return (
    <div class="muted small dup-remembered" role="status" data-testid="duplicates-remembered">
      {`${plural(lastProgress.files_remembered, 'file')} remembered from earlier searches, ${plural(lastProgress.files_hashed, 'file')} read.`}
    </div>
  );
}
