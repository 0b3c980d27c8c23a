// Installed applications with their uninstallers, and broken registry references.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../api/client';
import type { InstalledApp, RegistryIssue } from '../../api/types';
import { Badge, Spinner, useAlive } from '../../components/ui';
import { errorText, formatBytes } from '../../lib/format';
import { publisherLine, visibleApps } from '../../lib/software';

type Mode = 'apps' | 'registry';

export function SoftwareView() {
  const alive = useAlive();
  const [mode, setMode] = useState<Mode>('apps');
  const [apps, setApps] = useState<InstalledApp[]>([]);
  const [issues, setIssues] = useState<RegistryIssue[]>([]);
  const [loadingApps, setLoadingApps] = useState(true);
  const [scanningRegistry, setScanningRegistry] = useState(false);
  const [autoScanned, setAutoScanned] = useState(false);

  useEffect(() => {
    backend.fetchApps().then(
      (list) => {
        if (!alive.current) return;
        setApps(list);
        setLoadingApps(false);
      },
      // A failed listing shows an empty grid and a count of 0; there is nothing to retry.
      () => alive.current && setLoadingApps(false),
    );
  }, []);

  function scanRegistry() {
    setScanningRegistry(true);
    backend.scanRegistry().then(
      (list) => {
        if (!alive.current) return;
        setIssues(list);
        setScanningRegistry(false);
      },
      () => {
        if (!alive.current) return;
        setIssues([]);
        setScanningRegistry(false);
      },
    );
  }

  function showMode(next: Mode) {
    setMode(next);
    // The registry is scanned by itself only the first time its list is shown.
    if (next === 'registry' && !autoScanned) {
      setAutoScanned(true);
      scanRegistry();
    }
  }

  async function uninstall(app: InstalledApp) {
    if (!window.confirm(`Are you sure you want to uninstall ${app.name}?`)) return;
    try {
      await backend.uninstallApp(app.uninstall_string);
      if (alive.current) setApps((list) => list.filter((a) => a.id !== app.id));
    } catch (e) {
      if (alive.current) window.alert(`Failed to uninstall: ${errorText(e)}`);
    }
  }

  async function fix(issue: RegistryIssue) {
    try {
      await backend.fixRegistryIssue(issue.key);
      if (alive.current) setIssues((list) => list.filter((i) => i.key !== issue.key));
    } catch (e) {
      if (alive.current) window.alert(`Failed to clean registry issue: ${errorText(e)}`);
    }
  }

  return (
    <div class="software-view" data-testid="software-view">
      <div class="view-header view-header-row">
        <div>
          <h2 class="view-title">Software Uninstall &amp; Registry Repair</h2>
          <div class="muted small view-subtitle">
            Uninstall software cleanly and repair broken Windows Registry paths and orphaned entries.
          </div>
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
            Registry Repair ({issues.length})
          </button>
        </div>
      </div>

      {mode === 'apps' &&
        (loadingApps ? (
          <LoadingCard text="Scanning Windows Registry for installed applications…" />
        ) : (
          <div class="tool-grid">
            {visibleApps(apps).map((app) => (
              <div key={app.id} class="card tool-card" data-testid="app-card" data-app-id={app.id}>
                <div class="ellipsis">
                  <div class="app-name ellipsis">{app.name}</div>
                  <div class="muted small app-publisher ellipsis">{publisherLine(app)}</div>
                </div>
                <div class="tool-card-foot">
                  <span class="app-size">{formatBytes(app.estimated_size)}</span>
                  <span class="spacer" />
                  <button type="button" class="btn btn-ghost btn-small" data-testid="uninstall-button" onClick={() => uninstall(app)}>
                    Uninstall App
                  </button>
                </div>
              </div>
            ))}
          </div>
        ))}

      {mode === 'registry' &&
        (scanningRegistry ? (
          <LoadingCard text="Scanning Windows Registry for broken paths and orphans…" />
        ) : issues.length === 0 ? (
          <div class="card registry-clean" data-testid="registry-clean">
            <div class="clean-circle">✓</div>
            <h3>Registry is Clean &amp; Optimized</h3>
            <div class="muted small">No broken App Paths or orphaned startup keys found in the registry.</div>
            <button type="button" class="btn btn-ghost" data-testid="rescan-registry" onClick={scanRegistry}>
              Rescan Registry
            </button>
          </div>
        ) : (
          <div class="tool-grid">
            {issues.map((issue, i) => (
              <div key={`${i}:${issue.key}`} class="card tool-card" data-testid="registry-issue" data-issue-key={issue.key}>
                <div class="issue-head">
                  <Badge tone="amber">{issue.issue_type}</Badge>
                  <span class="spacer" />
                  <span class="issue-name">{issue.name}</span>
                </div>
                <div class="muted small issue-details">{issue.details}</div>
                <div class="tool-card-foot issue-foot">
                  <span class="muted small mono">{issue.key}</span>
                  <span class="spacer" />
                  <button type="button" class="btn btn-primary btn-small" data-testid="clean-registry-button" onClick={() => fix(issue)}>
                    Clean Registry
                  </button>
                </div>
              </div>
            ))}
          </div>
        ))}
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
