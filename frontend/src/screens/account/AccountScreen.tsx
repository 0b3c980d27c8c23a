// Lifetime statistics, the history, and what this copy of Klarix is.
import { useEffect, useState } from 'preact/hooks';
import type { AppInfo } from '../../api/types';
import { errorText, formatBytes, formatCount, noun } from '../../lib/format';
import { trashName } from '../../lib/platform';
import { backend } from '../../api/client';
import { lifetimeOf, readTally, STATS_EVENT } from '../../lib/tally';
import { HistoryView } from './HistoryView';
import { AboutKlarix } from './AboutKlarix';

export function AccountScreen({ appInfo, initial }: { appInfo: AppInfo | null; initial?: string }) {
  // The system files' tally from page storage; everything else from the history.
  const [tally, setTally] = useState(readTally);
  const [lifetime, setLifetime] = useState<ReturnType<typeof lifetimeOf> | null>(null);
  const [lifetimeError, setLifetimeError] = useState<string | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const bin = trashName(appInfo?.platform);
  const [historyOpen, setHistoryOpen] = useState(initial === 'history');

  useEffect(() => {
    backend.cleanHistory(1).then(
      (h) => setLifetime(lifetimeOf(h.tally)),
      (e) => setLifetimeError(errorText(e)),
    );
    const update = () => setTally(readTally());
    window.addEventListener(STATS_EVENT, update);
    return () => window.removeEventListener(STATS_EVENT, update);
  }, []);

  if (historyOpen) return <HistoryView onBack={() => setHistoryOpen(false)} />;

  return (
    <div class="account" data-testid="account-screen">
      <h1 class="account-title">Account</h1>
      <div class="card account-card" data-testid="lifetime-stats">
        <b>Lifetime Stats</b>
        {lifetimeError !== null && (
          <p class="small category-warning" role="alert" data-testid="lifetime-error">{`The history could not be read: ${lifetimeError}`}</p>
        )}
        <p class="muted">
          Klarix has freed <b data-testid="lifetime-bytes">{lifetime ? formatBytes(lifetime.bytesFreed) : '—'}</b> by deleting{' '}
          <b data-testid="lifetime-files">{lifetime ? formatCount(lifetime.filesRemoved) : '—'}</b>{' '}
          {noun(lifetime?.filesRemoved ?? 0, 'file')} for good so far.
        </p>
        <p class="muted" data-testid="lifetime-trash">
          <b data-testid="lifetime-trashed-bytes">{lifetime ? formatBytes(lifetime.bytesTrashed) : '—'}</b> in{' '}
          <b data-testid="lifetime-trashed-files">{lifetime ? formatCount(lifetime.filesTrashed) : '—'}</b>{' '}
          {noun(lifetime?.filesTrashed ?? 0, 'file')} moved to the {bin} and not put back, to be freed when it is emptied.
        </p>
        {tally.systemBytesFreed > 0 && (
          <p class="muted" data-testid="lifetime-system">
            System files: <b data-testid="lifetime-system-bytes">{formatBytes(tally.systemBytesFreed)}</b> freed with an
            administrator's permission.
          </p>
        )}
      </div>
      <div class="card account-card" data-testid="history-card">
        <b>History</b>
        <div class="muted small">Every clean, by you or automatic: what it freed, what it left and why, month by month.</div>
        <div class="launch-row">
          <button type="button" class="btn btn-primary" data-testid="open-history" onClick={() => setHistoryOpen(true)}>
            View history
          </button>
        </div>
      </div>
      <div class="card account-card">
        <b>About Klarix</b>
        <div class="muted small">Its version, where it is installed, how to remove it, and the licences of the libraries it ships.</div>
        <div class="launch-row">
          <button type="button" class="btn btn-primary" data-testid="open-about" onClick={() => setAboutOpen(true)}>
            About Klarix
          </button>
        </div>
      </div>
      {appInfo && (
        <div class="muted small" data-testid="version-line">
          {`Klarix v${appInfo.version} · ${appInfo.platform}`}
        </div>
      )}
      {aboutOpen && (
        <div class="overlay" data-testid="about-overlay">
          <AboutKlarix appInfo={appInfo} onClose={() => setAboutOpen(false)} />
        </div>
      )}
    </div>
  );
}
