import { describe, expect, it } from 'vitest';
import type { HistoryRecord } from '../api/types';
import { sizeUnits } from './format';
import { monthChart, monthLabel, recentMonths, recordSummary, skippedText, triggerText } from './history';

const month = (m: string, bytes: number) => ({ month: m, runs: 1, files: 1, bytes });

const record = (part: Partial<HistoryRecord>): HistoryRecord => ({
  time: '2026-03-01T10:00:00Z',
  trigger: 'manual',
  reason: '',
  categories: [],
  files: 0,
  bytes: 0,
  skipped: 0,
  cancelled: false,
  error: null,
  ...part,
});

describe('the History view', () => {
  it('names months', () => {
    expect(monthLabel('2026-03')).toBe('Mar 2026');
    expect(monthLabel('2026-12')).toBe('Dec 2026');
    expect(monthLabel('2026-13')).toBe('2026-13');
    expect(monthLabel('soon')).toBe('soon');
  });

  it('fills the months without a clean and keeps the last twelve', () => {
    expect(recentMonths([])).toEqual([]);
    const filled = recentMonths([month('2025-11', 5), month('2026-02', 7)]);
    expect(filled.map((m) => m.month)).toEqual(['2025-11', '2025-12', '2026-01', '2026-02']);
    expect(filled.map((m) => m.bytes)).toEqual([5, 0, 0, 7]);
    const long = recentMonths([month('2024-01', 1), month('2026-06', 2)]);
    expect(long).toHaveLength(12);
    expect(long[0].month).toBe('2025-07');
    expect(long[11].bytes).toBe(2);
  });

  it('draws bars by d3 scales: tallest to the top, heights in proportion', () => {
    const chart = monthChart([month('2026-01', 1024), month('2026-02', 4096), month('2026-03', 0)], 600, 200);
    expect(chart.bars).toHaveLength(3);
    const [a, b, c] = chart.bars;
    expect(a.x).toBeLessThan(b.x);
    expect(b.x).toBeLessThan(c.x);
    expect(a.width).toBeGreaterThan(0);
    expect(c.height).toBe(0);
    expect(b.height / a.height).toBeCloseTo(4, 5);
    for (const bar of chart.bars) expect(bar.y + bar.height).toBeCloseTo(chart.bottom, 5);
    expect(chart.ticks[0].label).toBe('0 B');
    expect(chart.ticks.length).toBeGreaterThan(1);
    expect(chart.ticks.at(-1)!.y).toBeLessThanOrEqual(b.y);
    // Steps are round in the unit shown.
    const mb = sizeUnits().base ** 2;
    const round = monthChart([month('2026-01', 300 * mb), month('2026-02', 80 * mb)], 600, 200);
    expect(round.ticks.map((t) => t.label)).toEqual(['0 B', '100 MB', '200 MB', '300 MB']);
    // Nothing freed at all: one line at zero, no bar above it.
    const empty = monthChart([month('2026-01', 0)], 600, 200);
    expect(empty.ticks.map((t) => t.label)).toEqual(['0 B']);
    expect(empty.bars[0].height).toBe(0);
  });

  it('says what started a clean and what it left', () => {
    expect(triggerText(record({ trigger: 'automatic', reason: 'low_space' }))).toBe('Automatic: low space');
    expect(triggerText(record({ trigger: 'automatic', reason: 'scheduled' }))).toBe('Automatic: scheduled');
    expect(triggerText(record({ trigger: 'picked' }))).toBe('Files you chose');
    expect(
      skippedText([
        { id: 'a', name: 'A', files: 0, bytes: 0, to_trash: false, skipped: { in_use: 2, denied: 1 } },
        { id: 'b', name: 'B', files: 0, bytes: 0, to_trash: false, skipped: { in_use: 1 } },
      ]),
    ).toBe('3 in use, 1 not allowed');
    expect(skippedText([])).toBe('');
    expect(
      recordSummary(
        record({ files: 1, bytes: 1536, categories: [{ id: 'a', name: 'A', files: 1, bytes: 1536, to_trash: true, skipped: {} }] }),
      ),
    ).toBe('1.5 kB in 1 file, moved to the Trash');
  });

  it.each<[string, Partial<HistoryRecord>, string]>([
    ['the space on disk where the line tells it', { trigger: 'manual', files: 2, bytes: 100, bytes_on_disk: 8192 }, '8.2 kB in 2 files'],
    ['the lengths in a line written before', { trigger: 'manual', files: 2, bytes: 100 }, '100 B in 2 files'],
    ['an undo by the space it took back', { trigger: 'undo', files: 1, bytes: 100, bytes_on_disk: 4096 }, '4.1 kB in 1 file put back from the Trash'],
  ])('counts what a record freed: %s', (_, part, text) => {
    expect(recordSummary(record(part))).toBe(text);
  });
});
