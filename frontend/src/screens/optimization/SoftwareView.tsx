// Installed applications with their uninstallers, and broken registry references (on Linux:
// desktop entries whose program is missing). Listings, uninstalls and checks live in the store,
// so one still running, or its outcome, is shown again when the user comes back.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { InstalledApp } from '../../api/types';
import { Badge, Spinner } from '../../components/ui';
import { formatBytes } from '../../lib/format';
import { platformOf, registryWords, trashName } from '../../lib/platform';
import { publisherLine, visibleApps } from '../../lib/software';
import { store } from '../../store';
import { stillInstalledText, type RemovedEntry } from '../../store/software';

type Mode = 'apps' | 'registry';

export function SoftwareView() {
  const software = store.software;
  const words = registryWords(platformOf(store.appInfo.value?.platform));
  const [mode, setMode] = useState<Mode>('apps');
  const autoScanned = useRef(false);
  const { apps, loaded } = software.apps.value;
  const registry = software.registry.value;
  const uninstalls = software.uninstalls.value;

  useEffect(() => {
    // Read afresh on each visit: an uninstaller may have finished while the view was away.
    void software.loadApps();
  }, []);

  function showMode(next: Mode) {
    setMode(next);
    // The check runs by itself the first time its list is shown in this view, unless one is
    // already running from an earlier visit.
    if (next === 'registry' && !autoScanned.current) {
      autoScanned.current = true;
      if (!registry.scanning) void software.scanRegistry();
    }
  }

  return (
    <div class="software-view" data-testid="software-view">
      <div class="view-header view-header-row">
        <div>
          <h2 class="view-title">{words.title}</h2>
          <div class="muted small view-subtitle">{words.subtitle}</div>
        </div>
        <div class="toggle" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={mode === 'apps'}
            class={`toggle-btn${mode === 'apps' ? ' active' : ''}`}
            data-testid="mode-apps"
            onClick={() => showMode('apps')}
          >
            Installed Apps ({apps.length})
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={mode === 'registry'}
            class={`toggle-btn${mode === 'registry' ? ' active' : ''}`}
            data-testid="mode-registry"
            onClick={() => showMode('registry')}
          >
            {/* No count until a check has answered: "(0)" would claim that nothing was found. */}
            {registry.scanned && registry.error === null ? `${words.modeLabel} (${registry.issues.length})` : words.modeLabel}
          </button>
        </div>
      </div>

      {mode === 'apps' &&
        // Before the first list has come (the view asks for it once shown), the spinner, not an
        // empty grid.
        (!loaded ? (
          <LoadingCard text={words.appsLoading} />
        ) : (
          <div class="tool-grid">
            {visibleApps(apps).map((app) => (
              <AppCard key={app.id} app={app} uninstall={uninstalls[app.id]} onUninstall={() => void software.uninstall(app)} />
            ))}
          </div>
        ))}

      {mode === 'registry' && registry.removed && (
        <RemovedNotice removed={registry.removed} trash={trashName(store.appInfo.value?.platform)} onUndo={() => void software.undoFix()} />
      )}

      {mode === 'registry' &&
        (registry.scanning || !registry.scanned ? (
          <LoadingCard text={words.scanning} />
        ) : registry.error !== null ? (
          <div class="card registry-clean registry-failed" role="alert" data-testid="registry-error">
            <h3>The check could not be completed</h3>
            <div class="error-text">{registry.error}</div>
            <button type="button" class="btn btn-ghost" data-testid="rescan-registry" onClick={() => void software.scanRegistry()}>
              {words.rescan}
            </button>
          </div>
        ) : registry.issues.length === 0 ? (
          <div class="card registry-clean" data-testid="registry-clean">
            <div class="clean-circle" aria-hidden="true">
              ✓
            </div>
            <h3>{words.cleanTitle}</h3>
            <div class="muted small">{words.cleanText}</div>
            <button type="button" class="btn btn-ghost" data-testid="rescan-registry" onClick={() => void software.scanRegistry()}>
              {words.rescan}
            </button>
          </div>
        ) : (
          <div class="tool-grid">
            {registry.issues.map((issue, i) => (
              <div key={`${i}:${issue.key}`} class="card tool-card" data-testid="registry-issue" data-issue-key={issue.key}>
                <div class="issue-head">
                  <Badge tone="amber">{issue.issue_type}</Badge>
                  <span class="spacer" />
                  <span class="issue-name ellipsis" title={issue.name}>
                    {issue.name}
                  </span>
                </div>
                <div class="muted small issue-details">{issue.details}</div>
                <div class="tool-card-foot issue-foot">
                  <span class="muted small mono" title={issue.location || issue.key} data-testid="registry-issue-location">
                    {issue.location || issue.key}
                  </span>
                  <span class="spacer" />
                  <button
                    type="button"
                    class="btn btn-primary btn-small"
                    data-testid="clean-registry-button"
                    onClick={() => void software.fixIssue(issue, words.fixFailed)}
                  >
                    {words.fix}
                  </button>
                </div>
              </div>
            ))}
          </div>
        ))}
    </div>
  );
}

function AppCard({
  app,
  uninstall,
  onUninstall,
}: {
  app: InstalledApp;
  uninstall: ReturnType<typeof store.software.uninstalls.peek>[string] | undefined;
  onUninstall: () => void;
}) {
  const running = uninstall?.kind === 'running';
  return (
    <div class="card tool-card" data-testid="app-card" data-app-id={app.id}>
      <div class="ellipsis">
        <div class="app-name ellipsis" title={app.name}>
          {app.name}
        </div>
        <div class="muted small app-publisher ellipsis" title={publisherLine(app)}>
          {publisherLine(app)}
        </div>
      </div>
      {uninstall?.kind === 'still-installed' && (
        <div class="app-note" role="status" data-testid="uninstall-note">
          {stillInstalledText(app.name)}
        </div>
      )}
      <div class="tool-card-foot">
        <span class="app-size">{formatBytes(app.estimated_size)}</span>
        <span class="spacer" />
        {running ? (
          <span class="muted small" role="status" data-testid="uninstalling">
            Uninstalling…
          </span>
        ) : (
          <button type="button" class="btn btn-ghost btn-small" data-testid="uninstall-button" onClick={onUninstall}>
            Uninstall App
          </button>
        )}
      </div>
    </div>
  );
}

/** Names what the last fix took away and where it went, with its Undo when it can be put back. */
function RemovedNotice({ removed, trash, onUndo }: { removed: RemovedEntry; trash: string; onUndo: () => void }) {
  return (
    <div class="card removed-notice" role="status" data-testid="registry-removed">
      <span class="removed-text">
        {removed.canUndo && removed.backup === '' ? `Moved to the ${trash}: ` : 'Removed: '}
        <span class="mono">{removed.location}</span>
        {removed.backup !== '' && (
          <span class="muted small" data-testid="registry-removed-backup">
            {' · a copy is saved in '}
            <span class="mono">{removed.backup}</span>
          </span>
        )}
      </span>
      <span class="spacer" />
      {removed.undoError !== null && (
        <span class="error-text small" data-testid="registry-undo-error">
          {`Not put back: ${removed.undoError}`}
        </span>
      )}
      {removed.canUndo && (
        <button type="button" class="btn btn-ghost btn-small" data-testid="registry-undo" onClick={onUndo}>
          Undo
        </button>
      )}
    </div>
  );
}

function LoadingCard({ text }: { text: string }) {
  return (
    <div class="card loading-card" data-testid="loading-card">
      <Spinner size={36} />
      <div class="muted loading-text">{text}</div>
    </div>
  );
}
