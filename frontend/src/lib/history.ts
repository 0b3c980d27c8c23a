// The History view's words and chart: pure helpers, tested beside this file.
import { scaleBand, scaleLinear } from 'd3-scale';
import type { HistoryCategory, HistoryRecord, MonthTotal } from '../api/types';
import { formatBytes, formatCount, plural, sizeUnits } from './format';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "2026-03" → "Mar 2026"; anything else as it is. */
export function monthLabel(month: string): string {
  const m = /^(\d{4})-(\d{2})$/.exec(month);
  if (!m) return month;
  const index = Number(m[2]) - 1;
  return index >= 0 && index < 12 ? `${MONTHS[index]} ${m[1]}` : month;
}

/** The month after "2026-12" is "2027-01". */
function nextMonth(month: string): string {
  const [y, m] = month.split('-').map(Number);
  return m === 12 ? `${y + 1}-01` : `${y}-${String(m + 1).padStart(2, '0')}`;
}

/**
 * The last `count` months up to the latest one with a clean, months without a clean filled in
 * with nothing, so the bars stand in calendar order with gaps where nothing was freed.
 */
export function recentMonths(months: readonly MonthTotal[], count = 12): MonthTotal[] {
  if (months.length === 0) return [];
  const byMonth = new Map(months.map((m) => [m.month, m]));
  const sorted = [...byMonth.keys()].sort();
  const filled: MonthTotal[] = [];
  for (let month = sorted[0]; ; month = nextMonth(month)) {
    filled.push(byMonth.get(month) ?? { month, runs: 0, files: 0, bytes: 0 });
    if (month >= sorted[sorted.length - 1]) break;
  }
  return filled.slice(-count);
}

export interface Bar {
  month: string;
  label: string;
  bytes: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Chart {
  bars: Bar[];
  /** Lines across the chart with their sizes, bottom to top. */
  ticks: { y: number; label: string }[];
  /** Where the bars stand: the chart's inner area. */
  left: number;
  bottom: number;
}

/** Space freed per month as bars in a `width` × `height` picture, laid out by d3's scales. */
export function monthChart(months: readonly MonthTotal[], width: number, height: number): Chart {
  const left = 64;
  const top = 8;
  const bottom = height - 24;
  const x = scaleBand<string>()
    .domain(months.map((m) => m.month))
    .range([left, width - 8])
    .paddingInner(0.25)
    .paddingOuter(0.15);
  const most = Math.max(0, ...months.map((m) => m.bytes));
  // The scale counts in the unit of the largest bar (kB, MB, GB ...), so that its round steps
  // are round in the units the labels show: 100 MB, not 95.4 MB.
  const { base } = sizeUnits();
  let unit = 1;
  while (unit * base <= most) unit *= base;
  const inUnits = scaleLinear()
    .domain([0, most > 0 ? most / unit : 1])
    .range([bottom, top])
    .nice(4);
  const y = (bytes: number) => inUnits(bytes / unit);
  const bars = months.map((m) => ({
    month: m.month,
    label: monthLabel(m.month),
    bytes: m.bytes,
    x: x(m.month) ?? left,
    y: y(m.bytes),
    width: x.bandwidth(),
    height: bottom - y(m.bytes),
  }));
  const ticks = (most > 0 ? inUnits.ticks(4) : [0]).map((v) => ({ y: inUnits(v), label: formatBytes(v * unit) }));
  return { bars, ticks, left, bottom };
}

/** What started a clean, in words. */
export function triggerText(record: HistoryRecord): string {
  switch (record.trigger) {
    case 'manual':
      return 'Cleaned by you';
    case 'picked':
      return 'Files you chose';
    case 'system':
      return 'System files';
    case 'undo':
      return 'Undo';
    case 'automatic':
      if (record.reason === 'low_space') return 'Automatic: low space';
      if (record.reason === 'scheduled') return 'Automatic: scheduled';
      return 'Automatic';
  }
  return record.trigger;
}

const REASONS: Record<string, string> = {
  in_use: 'in use',
  no_trash: 'no Trash for their drive',
  denied: 'not allowed',
  changed: 'changed meanwhile',
};

/** What was left and why: "3 in use, 1 not allowed"; empty when nothing was left. */
export function skippedText(categories: readonly HistoryCategory[]): string {
  const totals = new Map<string, number>();
  for (const c of categories) {
    for (const [reason, count] of Object.entries(c.skipped)) totals.set(reason, (totals.get(reason) ?? 0) + count);
  }
  return [...totals]
    .filter(([, n]) => n > 0)
    .map(([reason, n]) => `${formatCount(n)} ${REASONS[reason] ?? reason}`)
    .join(', ');
}

/** A record's time in the reader's own time zone: "15 Dec 2026, 03:05". */
export function recordTime(time: string): string {
  const at = new Date(time);
  if (Number.isNaN(at.getTime())) return time;
  const hh = String(at.getHours()).padStart(2, '0');
  const mm = String(at.getMinutes()).padStart(2, '0');
  return `${at.getDate()} ${MONTHS[at.getMonth()]} ${at.getFullYear()}, ${hh}:${mm}`;
}

/** The space on disk a record or one of its categories freed; the lengths in lines written before
 *  it was kept. */
export const freedOf = (r: HistoryRecord | HistoryCategory): number => r.bytes_on_disk ?? r.bytes;

/** The one line under a record: what it freed, in how many files, and where they went. */
export function recordSummary(record: HistoryRecord): string {
  const files = plural(record.files, 'file');
  if (record.trigger === 'undo') return `${formatBytes(freedOf(record))} in ${files} put back from the Trash`;
  const trashed = record.categories.length > 0 && record.categories.every((c) => c.to_trash);
  return `${formatBytes(freedOf(record))} in ${files}${trashed ? ', moved to the Trash' : ''}`;
}
