// The history of cleans: space freed per month as bars (d3's scales, drawn as SVG like the disk
// map), then every clean, newest first, with what it freed and what it left and why.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../api/client';
import type { CleanHistory } from '../../api/types';
import { Spinner } from '../../components/ui';
import { errorText, formatBytes, formatCount, noun, plural } from '../../lib/format';
import { freedOf, monthChart, recentMonths, recordSummary, recordTime, skippedText, triggerText } from '../../lib/history';

const CHART_WIDTH = 640;
const CHART_HEIGHT = 180;

type HistoryClient = Pick<typeof backend, 'cleanHistory'>;

export function HistoryView({ onBack, client = backend }: { onBack: () => void; client?: HistoryClient }) {
  const [history, setHistory] = useState<CleanHistory | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    client.cleanHistory().then(setHistory, (e) => setError(errorText(e)));
  }, [client]);

  const months = history ? recentMonths(history.months) : [];
  const chart = monthChart(months, CHART_WIDTH, CHART_HEIGHT);

  return (
    <div class="history" data-testid="history-view">
      <div class="history-head">
        <button type="button" class="btn btn-ghost btn-small" data-testid="history-back" onClick={onBack}>
          ← Back
        </button>
        <h1 class="account-title history-title">History</h1>
      </div>
      {error !== null && (
        <div class="card banner" role="alert" data-testid="history-error">
          {`The history could not be read: ${error}`}
        </div>
      )}
      {history === null && error === null && <Spinner size={36} />}
      {history !== null && history.runs === 0 && (
        <div class="card account-card" data-testid="history-empty">
          <p class="muted">No cleans yet. Every clean, by you or automatic, is listed here.</p>
        </div>
      )}
      {history !== null && history.runs > 0 && (
        <>
          <div class="card history-card" data-testid="history-totals">
            <p class="muted">
              <b>{formatBytes(history.bytes)}</b> freed in <b>{formatCount(history.files)}</b> {noun(history.files, 'file')} by{' '}
              <b>{formatCount(history.runs)}</b> {noun(history.runs, 'clean')}, less what Undo put back.
            </p>
            <svg
              class="history-chart"
              viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`}
              role="img"
              aria-label="Space freed per month"
              data-testid="history-chart"
            >
              {chart.ticks.map((t) => (
                <g key={t.label} class="history-tick">
                  <line x1={chart.left} x2={CHART_WIDTH - 8} y1={t.y} y2={t.y} />
                  <text x={chart.left - 6} y={t.y} dy="0.32em" text-anchor="end">
                    {t.label}
                  </text>
                </g>
              ))}
              {chart.bars.map((b) => (
                <g key={b.month} data-testid="history-bar" data-month={b.month} data-bytes={b.bytes}>
                  <rect class="history-bar" x={b.x} y={b.y} width={b.width} height={b.height} rx={3}>
                    <title>{`${b.label}: ${formatBytes(b.bytes)}`}</title>
                  </rect>
                  <text class="history-month" x={b.x + b.width / 2} y={chart.bottom + 16} text-anchor="middle">
                    {b.label.slice(0, 3)}
                  </text>
                </g>
              ))}
            </svg>
          </div>
          <ul class="history-list" data-testid="history-list">
            {history.records.map((r, i) => {
              const left = skippedText(r.categories);
              return (
                <li key={`${r.time}-${i}`} class="card history-row" data-testid="history-row" data-trigger={r.trigger}>
                  <div class="history-row-head">
                    <b>{triggerText(r)}</b>
                    <span class="muted small">{recordTime(r.time)}</span>
                  </div>
                  <div>{recordSummary(r)}</div>
                  {left !== '' && <div class="muted small" data-testid="history-skipped">{`Left: ${left}`}</div>}
                  {r.cancelled && <div class="muted small">Stopped before the end.</div>}
                  {r.error !== null && (
                    <div class="custom-folders-error" role="alert">
                      {r.error}
                    </div>
                  )}
                  <details class="history-details">
                    <summary class="small">{plural(r.categories.length, 'area')}</summary>
                    <ul class="history-categories">
                      {r.categories.map((c) => (
                        <li key={c.id} class="small">
                          {`${c.name}: ${formatBytes(freedOf(c))}, ${plural(c.files, 'file')}`}
                        </li>
                      ))}
                    </ul>
                  </details>
                </li>
              );
            })}
          </ul>
          {history.more > 0 && <p class="muted small">{`${plural(history.more, 'older clean')} not listed.`}</p>}
        </>
      )}
    </div>
  );
}
