// Memory use, live, and the programs that start at sign-in.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../api/client';
import type { MemoryOverview, StartupItem } from '../../api/types';
import { Badge, Switch, useAlive } from '../../components/ui';
import { errorText, formatBytes } from '../../lib/format';
import { isUnderPressure, shareOfLargest, usedPercent } from '../../lib/measures';
import { platformOf, startupText } from '../../lib/platform';
import { store } from '../../store';

const POLL_MS = 3000;

export function MemoryView() {
  const alive = useAlive();
  const [overview, setOverview] = useState<MemoryOverview | null>(null);
  const [startup, setStartup] = useState<StartupItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [switchError, setSwitchError] = useState<string | null>(null);
  const [switching, setSwitching] = useState<string | null>(null);

  // The list is taken back from the reply, so each switch shows what the system now holds.
  const toggle = (item: StartupItem, enabled: boolean) => {
    setSwitching(item.id);
    setSwitchError(null);
    backend.setStartupEnabled(item.id, enabled).then(
      (items) => alive.current && setStartup(items),
      (e) => alive.current && setSwitchError(errorText(e)),
    ).finally(() => alive.current && setSwitching(null));
  };

  useEffect(() => {
    Promise.all([backend.memory(), backend.startupItems()]).then(
      ([m, items]) => {
        if (!alive.current) return;
        setOverview(m);
        setStartup(items);
      },
      (e) => alive.current && setError(errorText(e)),
    );
    // Counted from each start, not from each answer, so a slow answer never delays the next.
    const timer = setInterval(() => {
      backend.memory().then((m) => alive.current && setOverview(m), () => {});
    }, POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const pct = overview ? usedPercent(overview.used_bytes, overview.total_bytes) : 0;
  const pressure = isUnderPressure(pct);
  const largest = overview?.top_apps[0]?.bytes ?? 0;

  return (
    <div class="memory-view" data-testid="memory-view">
      <h2 class="view-title-24">Memory insights</h2>
      <p class="muted">
        See what's using your RAM and what starts with your computer. We don't "purge" memory: modern systems use free RAM as
        cache, and clearing it usually makes things slower.
      </p>
      {error !== null && (
        <div class="error-line" data-testid="memory-error">
          {error}
        </div>
      )}
      {overview && (
        <>
          <div class="memory-cards">
            <div class="card memory-card" data-testid="memory-in-use">
              <div class="muted small">In use</div>
              <div class="memory-value">
                {formatBytes(overview.used_bytes)} <span class="muted small">of {formatBytes(overview.total_bytes)}</span>
              </div>
              <div class="memory-bar">
                <div class={`memory-bar-fill${pressure ? ' warn' : ''}`} data-testid="memory-bar" style={{ width: `${Math.min(100, pct)}%` }} />
              </div>
              <div class="muted small" data-testid="memory-percent-line">
                {`${pct}% used · ${formatBytes(overview.available_bytes)} available`}
              </div>
            </div>
            <div class="card memory-card" data-testid="memory-tip">
              <div class="muted small">Tip</div>
              <div>
                {pressure
                  ? 'Memory is under pressure. Closing the top apps below will help most.'
                  : 'Memory looks healthy. No action needed.'}
              </div>
            </div>
          </div>
          <h3 class="table-heading">Top apps by memory</h3>
          <div class="card table-card" data-testid="top-apps">
            {overview.top_apps.map((app) => (
              <div key={app.name} class="table-line" data-testid="top-app-row">
                <span class="cell-name" title={app.name}>
                  {app.name}
                </span>
                <span class="muted small cell-procs">{app.processes} proc</span>
                <div class="app-bar">
                  <div class="app-bar-fill" style={{ width: `${shareOfLargest(app.bytes, largest)}%` }} />
                </div>
                <span class="mono cell-size">{formatBytes(app.bytes)}</span>
              </div>
            ))}
          </div>
        </>
      )}
      <h3 class="table-heading">
        Startup items <span class="muted small">({startup.length})</span>
      </h3>
      <p class="muted small" data-testid="startup-text">
        {startupText(platformOf(store.appInfo.value?.platform))}
      </p>
      {switchError !== null && (
        <div class="error-line" role="alert" data-testid="startup-error">
          {switchError}
        </div>
      )}
      <div class="card table-card" data-testid="startup-items">
        {startup.length === 0 ? (
          <div class="table-line muted">No startup items found.</div>
        ) : (
          startup.map((item, i) => (
            <div key={item.id || i} class={`table-line${item.enabled ? '' : ' startup-off'}`} data-testid="startup-row">
              <Switch
                checked={item.enabled}
                disabled={item.id === '' || switching !== null}
                label={`Start ${item.name} at login`}
                testid="startup-switch"
                onChange={(on) => toggle(item, on)}
              />
              <span class="cell-name" title={item.name}>
                {item.name}
              </span>
              <Badge>{item.scope}</Badge>
              <span class="mono muted cell-command" title={item.command}>
                {item.command}
              </span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
