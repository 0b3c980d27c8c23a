// The dashboard before a scan. Every figure on it is measured on this machine or comes from
// the last scan; where a figure is not known it shows a dash instead of an invented value.
import type { JSX } from 'preact';
import { useLayoutEffect, useMemo, useState } from 'preact/hooks';
import type { Navigate } from '../../app';
import { backend } from '../../api/client';
import type { SystemOverview } from '../../api/types';
import { BarsIcon, BatteryIcon, BoltIcon, DocumentIcon, GlobeIcon, SearchIcon, TrashIcon } from '../../components/icons';
import { Badge, useAlive } from '../../components/ui';
import { diskFigures, gaugeOffset, GAUGE_ARC_LENGTH, pcStatus, recommendations, type RecommendationId } from '../../lib/dashboard';
import { formatBytes, formatCount } from '../../lib/format';
import { readLastScan } from '../../lib/lastScan';
import { usedPercent } from '../../lib/measures';
import { timeAgo } from '../../lib/timeAgo';
import { store } from '../../store';

const DASH = '—';
/** How often the processor and memory figures are asked for again while the dashboard is shown. */
const REFRESH_MS = 3000;

interface RecommendationRow {
  id: RecommendationId;
  name: string;
  description: string;
  icon: (p: { size?: number }) => JSX.Element;
  tone: 'green' | 'amber' | 'blue';
  /** The rows that carry a "Ready" badge once the scan found something there. */
  readyBadge: boolean;
}

const ROWS: RecommendationRow[] = [
  { id: 'system', name: 'System Junk Files', description: 'Temp logs, crash dumps', icon: TrashIcon, tone: 'green', readyBadge: true },
  { id: 'temp', name: 'Temporary Files', description: '24h+ app temporary files', icon: DocumentIcon, tone: 'amber', readyBadge: true },
  { id: 'browsers', name: 'Web Browser Caches', description: 'Chrome, Edge, Firefox', icon: GlobeIcon, tone: 'blue', readyBadge: false },
];

export function Dashboard({ onScan, navigate }: { onScan: () => void; navigate: Navigate }) {
  const alive = useAlive();
  const [system, setSystem] = useState<SystemOverview | null>(null);
  const [memoryPct, setMemoryPct] = useState<number | null>(null);
  const [startupCount, setStartupCount] = useState<number | null>(null);
  // Read again whenever the stored figures change (a clean, a change of ticks, an undo and the
  // measurement after it), so the rows never show what no longer holds.
  const changes = store.cleaner.storedChanges.value;
  const lastScan = useMemo(() => readLastScan(), [changes]);
  const rescanning = store.cleaner.rescanning.value;

  // Asked as soon as the dashboard is laid out, not after its first frame: the answers then
  // arrive while that frame is drawn, and the window opens on its figures sooner.
  useLayoutEffect(() => {
    // Each figure is asked for on its own, so one failing command leaves the others shown.
    const refresh = () => {
      backend.systemOverview().then((o) => alive.current && setSystem(o), () => {});
      backend.memory().then((m) => alive.current && setMemoryPct(usedPercent(m.used_bytes, m.total_bytes)), () => {});
    };
    refresh();
    backend.startupItems().then((items) => alive.current && setStartupCount(items.length), () => {});
    // The processor and memory figures move; the back end keeps a running processor sample, so
    // each refresh shows the last second or so instead of the moment the screen opened.
    const timer = setInterval(refresh, REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  const status = pcStatus(system, memoryPct);
  const disk = system && system.disk_total_bytes > 0 ? diskFigures(system) : null;
  const recs = recommendations(lastScan);

  return (
    <div class="dashboard" data-testid="dashboard">
      <div class="welcome">
        <h1 class="welcome-title">Dashboard</h1>
        <div class="welcome-line">
          {lastScan === null ? (
            // Nothing was measured yet: no verdict on the computer before a scan has looked.
            <span class="muted small" data-testid="pc-status">
              Not scanned yet. A scan only reads; nothing is removed until you choose it.
            </span>
          ) : (
            <>
              <span class="pc-status" data-testid="pc-status">
                Disk &amp; memory:{' '}
                <b class={status === 'Needs attention' ? 'status-warn' : 'status-good'}>{status ?? DASH}</b>
              </span>
              <span class="dot-sep">•</span>
              <span class="muted small">{`Last scan ${timeAgo(lastScan.at, Date.now())}`}</span>
            </>
          )}
        </div>
      </div>

      <div class="dash-grid">
        <div class="card tall-card" data-testid="recommendations-card">
          <div class="card-header-label">CLEANUP RECOMMENDATIONS</div>
          <div class="rec-rows">
            {ROWS.map((row) => {
              const bytes = recs ? recs.rows[row.id] : null;
              return (
                <div key={row.id} class="rec-row" data-testid={`recommendation-${row.id}`}>
                  <div class={`icon-square icon-${row.tone}`}>
                    <row.icon size={18} />
                  </div>
                  <div class="rec-text">
                    {/* The full texts as hover text, for wherever the card is too narrow. */}
                    <div class="rec-name" title={row.name}>
                      {row.name}
                    </div>
                    {/* Under the name, so the name keeps the row's width. */}
                    {!recs ? (
                      <Badge>Not scanned</Badge>
                    ) : bytes === null ? (
                      <Badge>{rescanning ? 'Measuring again…' : 'Out of date'}</Badge>
                    ) : (
                      row.readyBadge && bytes > 0 && <Badge tone="green">Ready</Badge>
                    )}
                    <div class="muted small rec-desc" title={row.description}>
                      {row.description}
                    </div>
                  </div>
                  <div class="rec-side">
                    <div class="rec-size">{bytes === null ? DASH : formatBytes(bytes)}</div>
                  </div>
                </div>
              );
            })}
          </div>
          <button type="button" class="btn btn-primary rec-clean" data-testid="dashboard-clean" onClick={onScan}>
            {recs && recs.total !== null ? `CLEAN ${formatBytes(recs.total)}` : 'SCAN NOW'}
          </button>
        </div>

        <div class="card tall-card status-card" data-testid="status-card">
          <div class="card-header-label">
            SYSTEM STATUS <span class="header-accent">Overview</span>
          </div>
          <div class="gauge">
            <svg width="200" height="120" viewBox="0 0 200 120" aria-hidden="true">
              <defs>
                <linearGradient id="gauge-gradient" x1="0" y1="0" x2="1" y2="0">
                  <stop offset="0" class="gauge-stop-1" />
                  <stop offset="1" class="gauge-stop-2" />
                </linearGradient>
              </defs>
              <path class="gauge-track" d="M24 105 A76 76 0 0 1 176 105" />
              <path
                class="gauge-value"
                d="M24 105 A76 76 0 0 1 176 105"
                stroke="url(#gauge-gradient)"
                stroke-dasharray={GAUGE_ARC_LENGTH}
                stroke-dashoffset={disk ? gaugeOffset(disk.usedPercent) : GAUGE_ARC_LENGTH}
              />
            </svg>
            <div class="gauge-text">
              <div class="gauge-value-text" data-testid="disk-percent">
                {disk ? `${disk.usedPercent}%` : DASH}
              </div>
              <div class="gauge-label">Disk in use</div>
              <div class="gauge-sub">{disk ? `${formatBytes(disk.freeBytes)} free` : DASH}</div>
            </div>
          </div>
          <button type="button" class="btn btn-primary quick-scan" data-testid="quick-scan" onClick={onScan}>
            <SearchIcon size={16} />
            QUICK SCAN NOW
          </button>
          <div class="muted small footnote">Fast, read-only scan · Safe &amp; private</div>
        </div>

        <div class="card tall-card" data-testid="storage-card">
          <div class="storage-section">
            <div class="row-spread">
              <span class="card-header-label">STORAGE</span>
              <span class="storage-drive" data-testid="storage-drive">
                {system ? `Drive ${system.disk_root} · Total ${formatBytes(system.disk_total_bytes)}` : DASH}
              </span>
            </div>
            <div class="row-spread storage-used-row">
              <span class="storage-used">
                Used: <b class="storage-used-value">{disk ? formatBytes(disk.usedBytes) : DASH}</b>
              </span>
              <span class="muted small">{disk ? `${formatBytes(disk.freeBytes)} Free` : ''}</span>
            </div>
            {disk?.reservedBytes != null && (
              <div class="muted small storage-reserved" data-testid="storage-reserved" title="Free space the file system keeps back for the system administrator">
                <i class="legend-dot legend-reserved" />
                {`${formatBytes(disk.reservedBytes)} reserved for the system`}
              </div>
            )}
            <div class="storage-bar">
              <div class="storage-seg-used" style={{ width: `${disk ? disk.usedPercent : 0}%` }} />
              {disk?.reservedBytes != null && (
                <div class="storage-seg-reserved" style={{ width: `${usedPercent(disk.reservedBytes, disk.totalBytes)}%` }} />
              )}
            </div>
            <div class="legend">
              <span>
                <i class="legend-dot legend-used" />
                Used
              </span>
              <span>
                <i class="legend-dot legend-free" />
                Free
              </span>
              <span class="spacer" />
              <button type="button" class="btn btn-ghost btn-small" data-testid="dashboard-explore" onClick={() => navigate('utilities', 'space')}>
                Explore
              </button>
            </div>
          </div>
          <div class="split-line" />
          <div class="perf-section">
            <div class="card-header-label">RAM &amp; PERFORMANCE</div>
            <div class="perf-row">
              <div>
                <div class="muted small">Memory:</div>
                <div class="perf-value" data-testid="memory-percent">
                  {memoryPct === null ? DASH : `${memoryPct}% Used`}
                </div>
              </div>
              <div>
                <div class="muted small">CPU:</div>
                <div class="perf-value" data-testid="cpu-percent">
                  {system ? `${system.cpu_percent}%` : DASH}
                </div>
              </div>
              <button type="button" class="btn btn-ghost optimize-btn" data-testid="dashboard-optimize" onClick={onScan}>
                OPTIMIZE
              </button>
            </div>
          </div>
        </div>

        <div class="card tile" data-testid="tile-duplicates">
          <div class="tile-icon tile-blue">
            <BarsIcon size={20} />
          </div>
          <div class="tile-text">
            <div class="tile-label">DUPLICATE FILES</div>
            <div>
              <span class="tile-value">Find</span> <span class="tile-sub">identical files</span>
            </div>
          </div>
          <button type="button" class="btn btn-ghost tile-btn" data-testid="dashboard-review" onClick={() => navigate('utilities', 'duplicates')}>
            REVIEW
          </button>
        </div>

        <div class="card tile" data-testid="tile-startup">
          <div class="tile-icon tile-green">
            <BoltIcon size={20} />
          </div>
          <div class="tile-text">
            <div class="tile-label">STARTUP APPS</div>
            <div>
              <span class="tile-value" data-testid="startup-count">
                {startupCount === null ? DASH : formatCount(startupCount)}
              </span>{' '}
              <span class="tile-sub">Apps Impacting Boot</span>
            </div>
          </div>
          <button type="button" class="btn btn-ghost tile-btn" data-testid="dashboard-manage" onClick={() => navigate('optimization', 'memory')}>
            MANAGE
          </button>
        </div>

        <div class="card tile" data-testid="tile-battery">
          <div class="tile-icon tile-battery">
            <BatteryIcon size={20} />
          </div>
          <div class="tile-text">
            <div class="tile-label">BATTERY</div>
            <div data-testid="battery-value">
              {system === null ? (
                <span class="tile-value">{DASH}</span>
              ) : system.battery_percent === null ? (
                <span class="tile-value">No battery</span>
              ) : (
                <>
                  <span class="tile-value">{system.battery_percent}%</span>{' '}
                  <span class="tile-sub">{system.on_battery ? 'On battery' : 'Charging'}</span>
                </>
              )}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
