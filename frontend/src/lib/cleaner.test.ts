import { describe, expect, it } from 'vitest';
import { BINARY_UNITS, SI_UNITS } from './format';
import type { CategoryScan, CleanResult, ScanProgress, ScanSummary } from '../api/types';
import {
  cleanCalls,
  cleanCategories,
  cleanerReducer,
  type CleanerAction,
  type CleanerState,
  categoryTotals,
  cleanCount,
  cleanOverall,
  cleanTotals,
  durationSeconds,
  excludedPaths,
  needsReview,
  permanentQuestion,
  selectedFiles,
  tickedAfterScan,
  within,
  foundCategories,
  initialCleanerState,
  selectedBytes,
  selectedCategories,
  selectedTrash,
  deletesForGood,
  recoverableSplit,
  sizeText,
  emptyTrashQuestion,
  skipSummary,
  walkErrorSummary,
} from './cleaner';

const category = (id: string, bytes: number, more: Partial<CategoryScan> = {}): CategoryScan => ({
  id,
  name: `Name ${id}`,
  description: '',
  group: 'system',
  bytes,
  files: bytes > 0 ? 2 : 0,
  roots: [`/home/ann/.cache/${id}`],
  top_files: [],
  trash_supported: true,
  selected_by_default: true,
  kind: 'files',
  ...more,
});

const summary: ScanSummary = {
  categories: [category('temp', 500), category('chrome', 300), category('spotify', 0), category('edge', 0)],
  total_bytes: 800,
  total_files: 4,
  cancelled: false,
  duration_ms: 2400,
};

const progress: ScanProgress = {
  done: 1,
  total: 11,
  category_id: 'temp',
  category_name: 'Temp',
  bytes_so_far: 500,
  files_so_far: 3,
  walking_id: 'chrome',
  walking_name: 'Chrome',
};

const result = (id: string, freed: number, removed: number, skipped: number, trash: boolean): CleanResult => ({
  category_id: id,
  bytes_freed: freed,
  files_removed: removed,
  files_skipped: skipped,
  skipped: { in_use: skipped, no_trash: 0, denied: 0, changed: 0 },
  moved_to_trash: trash,
  cancelled: false,
});

const noReasons = { in_use: 0, no_trash: 0, denied: 0, changed: 0 };

const run = (...actions: CleanerAction[]): CleanerState => actions.reduce(cleanerReducer, initialCleanerState);

describe('cleaner transitions', () => {
  it.each<[string, CleanerAction[], CleanerState['phase']]>([
    ['idle -> scanning', [{ type: 'scanStarted' }], 'scanning'],
    ['scan succeeds -> results', [{ type: 'scanStarted' }, { type: 'scanSucceeded', summary }], 'results'],
    ['scan fails -> idle', [{ type: 'scanStarted' }, { type: 'scanFailed', error: 'x' }], 'idle'],
    ['clean starts -> cleaning', [{ type: 'scanStarted' }, { type: 'scanSucceeded', summary }, { type: 'cleanStarted' }], 'cleaning'],
    [
      'clean succeeds -> done',
      [{ type: 'scanStarted' }, { type: 'scanSucceeded', summary }, { type: 'cleanStarted' }, { type: 'cleanSucceeded', results: [] }],
      'done',
    ],
    [
      'clean fails -> results',
      [{ type: 'scanStarted' }, { type: 'scanSucceeded', summary }, { type: 'cleanStarted' }, { type: 'cleanFailed', error: 'x' }],
      'results',
    ],
    [
      'back to dashboard from done -> scanning',
      [{ type: 'scanStarted' }, { type: 'scanSucceeded', summary }, { type: 'cleanStarted' }, { type: 'cleanSucceeded', results: [] }, { type: 'scanStarted' }],
      'scanning',
    ],
    ['a scan result while not scanning is ignored', [{ type: 'scanSucceeded', summary }], 'idle'],
  ])('%s', (_, actions, phase) => {
    expect(run(...actions).phase).toBe(phase);
  });

  it('preselects exactly the categories with bytes', () => {
    const s = run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary });
    expect(s.selection).toEqual({ temp: true, chrome: true, spotify: false, edge: false });
  });

  it.each<[string, Partial<CategoryScan>, string[], boolean]>([
    ['an ordinary category is ticked', { id: 'temp' }, [], true],
    ['old downloads are not ticked by default', { id: 'downloads', selected_by_default: false }, [], false],
    ['a category the catalogue marks as not ticked', { id: 'temp', selected_by_default: false }, [], false],
    ['the catalogue may tick downloads after all', { id: 'downloads', selected_by_default: true }, [], true],
    ['unticked by the user before', { id: 'temp' }, ['temp'], false],
    ['another category unticked', { id: 'temp' }, ['chrome'], true],
    ['nothing found', { id: 'temp', bytes: 0 }, [], false],
  ])('after a scan: %s', (_, c, unselected, ticked) => {
    expect(tickedAfterScan({ ...category('x', 10), ...c }, unselected)).toBe(ticked);
    const one: ScanSummary = { ...summary, categories: [{ ...category('x', 10), ...c }] };
    const s = run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: one, unselected });
    expect(s.selection[c.id!]).toBe(ticked);
  });

  it('needs review: only what is not ticked by default', () => {
    expect(needsReview(category('downloads', 1, { selected_by_default: false }))).toBe(true);
    expect(needsReview(category('temp', 1))).toBe(false);
    expect(needsReview({ ...category('temp', 1), selected_by_default: false })).toBe(true);
    expect(needsReview(category('trash', 1, { selected_by_default: false, kind: 'trash' }))).toBe(false);
  });

  it('ticks only what is junk by default: old downloads and the Trash wait for the user', () => {
    const grown: ScanSummary = {
      ...summary,
      categories: [
        category('temp', 500),
        category('downloads', 900, { selected_by_default: false }),
        category('trash', 700, { selected_by_default: false, kind: 'trash', roots: [] }),
        category('maven', 0, { selected_by_default: false }),
      ],
    };
    const s = run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: grown });
    expect(s.selection).toEqual({ temp: true, downloads: false, trash: false, maven: false });
    expect(selectedBytes(s)).toBe(500);
    // The user may still tick them.
    const ticked = cleanerReducer(s, { type: 'toggleSelected', id: 'downloads' });
    expect(selectedCategories(ticked).map((c) => c.id)).toEqual(['temp', 'downloads']);
  });

  it('a failed scan shows the banner on the dashboard; the next scan clears it', () => {
    const failed = run({ type: 'scanStarted' }, { type: 'scanFailed', error: 'Klarix back end is not available' });
    expect(failed.error).toBe('Klarix back end is not available');
    expect(cleanerReducer(failed, { type: 'scanStarted' }).error).toBeNull();
  });

  it('a failed clean keeps selection, open card and recycle choice, and sets the banner', () => {
    const before = run(
      { type: 'scanStarted' },
      { type: 'scanSucceeded', summary },
      { type: 'toggleSelected', id: 'chrome' },
      { type: 'toggleExpanded', id: 'temp' },
      { type: 'setUseTrash', value: false },
    );
    const after = run(
      { type: 'scanStarted' },
      { type: 'scanSucceeded', summary },
      { type: 'toggleSelected', id: 'chrome' },
      { type: 'toggleExpanded', id: 'temp' },
      { type: 'setUseTrash', value: false },
      { type: 'cleanStarted' },
      { type: 'cleanFailed', error: 'Not found: temp' },
    );
    expect(after).toEqual({ ...before, error: 'Not found: temp' });
  });

  it('does not start a clean with nothing selected', () => {
    const s = run(
      { type: 'scanStarted' },
      { type: 'scanSucceeded', summary },
      { type: 'toggleSelected', id: 'temp' },
      { type: 'toggleSelected', id: 'chrome' },
      { type: 'cleanStarted' },
    );
    expect(s.phase).toBe('results');
  });

  it('progress is kept while scanning and ignored after the result', () => {
    const scanning = run({ type: 'scanStarted' }, { type: 'progress', payload: progress });
    expect(scanning.progress).toEqual(progress);
    const results = cleanerReducer(scanning, { type: 'scanSucceeded', summary });
    expect(cleanerReducer(results, { type: 'progress', payload: { ...progress, done: 2 } })).toBe(results);
  });

  it('a new scan starts without progress', () => {
    const s = run({ type: 'scanStarted' }, { type: 'progress', payload: progress }, { type: 'scanSucceeded', summary }, { type: 'scanStarted' });
    expect(s.progress).toBeNull();
  });

  it.each<[string, string[], string | null]>([
    ['opens a card', ['temp'], 'temp'],
    ['opening another closes the first', ['temp', 'chrome'], 'chrome'],
    ['pressing the open card closes it', ['temp', 'temp'], null],
  ])('review toggle %s', (_, ids, expanded) => {
    const s = run(...ids.map((id): CleanerAction => ({ type: 'toggleExpanded', id })));
    expect(s.expanded).toBe(expanded);
  });
});

describe('derived values', () => {
  const results = run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary });

  it('splits found and clean categories in summary order', () => {
    expect(foundCategories(results).map((c) => c.id)).toEqual(['temp', 'chrome']);
    expect(cleanCategories(results).map((c) => c.id)).toEqual(['spotify', 'edge']);
  });

  it.each<[string, string[], string[], number]>([
    ['all preselected', [], ['temp', 'chrome'], 800],
    ['one unchecked', ['temp'], ['chrome'], 300],
    ['all unchecked', ['temp', 'chrome'], [], 0],
  ])('selection: %s', (_, toggled, ids, bytes) => {
    const s = toggled.reduce((st, id) => cleanerReducer(st, { type: 'toggleSelected', id }), results);
    expect(selectedCategories(s).map((c) => c.id)).toEqual(ids);
    expect(selectedBytes(s)).toBe(bytes);
  });

  it('lists as already clean only categories whose folders exist, and the Trash', () => {
    const mixed: ScanSummary = {
      ...summary,
      categories: [
        category('temp', 500),
        category('edge', 0),
        category('vivaldi', 0, { roots: [] }),
        category('trash', 0, { kind: 'trash', roots: [], selected_by_default: false }),
      ],
    };
    const s = run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: mixed });
    expect(cleanCategories(s).map((c) => c.id)).toEqual(['edge', 'trash']);
    expect(foundCategories(s).map((c) => c.id)).toEqual(['temp']);
  });

  type Call = { ids: string[]; useTrash: boolean };
  const chosen = (categories: CategoryScan[], useTrash: boolean): CleanerState =>
    run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: { ...summary, categories } }, { type: 'setUseTrash', value: useTrash });
  it.each<[string, CategoryScan[], boolean, Call[]]>([
    ['nothing selected', [], true, []],
    ['files only, recycled', [category('temp', 1), category('chrome', 1)], true, [{ ids: ['temp', 'chrome'], useTrash: true }]],
    ['files only, deleted', [category('temp', 1)], false, [{ ids: ['temp'], useTrash: false }]],
    [
      'the Trash goes in a call of its own that deletes',
      [category('temp', 1), category('trash', 1, { kind: 'trash' }), category('chrome', 1)],
      true,
      [
        { ids: ['temp', 'chrome'], useTrash: true },
        { ids: ['trash'], useTrash: false },
      ],
    ],
    [
      'the Trash stays apart from files deleted for good',
      [category('temp', 1), category('trash', 1, { kind: 'trash' })],
      false,
      [
        { ids: ['temp'], useTrash: false },
        { ids: ['trash'], useTrash: false },
      ],
    ],
    [
      'after the files without a Trash of their own',
      [category('temp', 1), category('trash', 1, { kind: 'trash', trash_supported: false }), category('chrome', 1, { trash_supported: false })],
      true,
      [
        { ids: ['temp'], useTrash: true },
        { ids: ['chrome'], useTrash: false },
        { ids: ['trash'], useTrash: false },
      ],
    ],
    ['the Trash alone', [category('trash', 1, { kind: 'trash' })], true, [{ ids: ['trash'], useTrash: false }]],
  ])('clean calls: %s', (_, selected, useTrash, calls) => {
    // Nothing was left out of these: every call says so.
    expect(cleanCalls(chosen(selected, useTrash))).toEqual(calls.map((c) => ({ ...c, exclude: [] })));
  });

  it('a Trash category is never counted as a file category without a Trash', () => {
    const s = chosen([category('trash', 1, { kind: 'trash', trash_supported: false })], true);
    expect(deletesForGood(s, s.summary!.categories[0])).toBe(false);
  });

  it.each<[string, CategoryScan[], boolean, { recoverable: number; forGood: number }]>([
    ['all to the Trash', [category('temp', 10), category('chrome', 5)], true, { recoverable: 15, forGood: 0 }],
    ['a ticked Trash is emptied for good', [category('temp', 10), category('trash', 7, { kind: 'trash' })], true, { recoverable: 10, forGood: 7 }],
    ['a drive without a Trash', [category('temp', 10), category('chrome', 5, { trash_supported: false })], true, { recoverable: 10, forGood: 5 }],
    ['"Move to Trash" off', [category('temp', 10), category('chrome', 5)], false, { recoverable: 0, forGood: 15 }],
  ])('the dock splits what can be brought back from what cannot: %s', (_, selected, useTrash, split) => {
    expect(recoverableSplit(chosen(selected, useTrash))).toEqual(split);
  });

  it.each<[string, number, number | undefined, boolean, string]>([
    ['no figure from the disk', 5_000_000, undefined, false, '5.0 MB'],
    ['close enough', 5_000_000, 5_400_000, false, '5.0 MB'],
    ['many small files in whole blocks', 1_700_000, 83_000_000, false, '1.7 MB in files, 83.0 MB on disk'],
    ['a sparse file', 70_000_000, 6_600_000, false, '70.0 MB in files, 6.6 MB on disk'],
    ['a small difference in a small area', 20_000, 400_000, false, '20.0 kB'],
    ['files left out', 1_700_000, 83_000_000, true, '700 kB'],
  ])('a card says its size on disk where it differs much: %s', (_, bytes, allocated, leaveOut, text) => {
    const c = category('cache', bytes, { allocated, files: 10 });
    let s = chosen([c], true);
    if (leaveOut) s = cleanerReducer(s, { type: 'leaveOut', id: 'cache', entry: { path: '/x', bytes: 1_000_000, files: 1, kept: false } });
    const { size, disk } = sizeText(s, s.summary!.categories[0], SI_UNITS);
    expect(disk === '' ? size : `${size} ${disk}`).toBe(text);
  });

  it('asks about the Trash with its files and size', () => {
    const trash = [category('trash', 2048, { kind: 'trash', files: 3 }), category('trash2', 1024, { kind: 'trash', files: 1 })];
    expect(emptyTrashQuestion(trash, 'Recycle Bin', BINARY_UNITS)).toBe(
      'Empty the Recycle Bin? 4 files (3.0 KB) in the Recycle Bin will be deleted permanently. This cannot be undone.',
    );
    expect(emptyTrashQuestion(trash.slice(1), 'Trash', SI_UNITS)).toBe(
      'Empty the Trash? 1 file (1.0 kB) in the Trash will be deleted permanently. This cannot be undone.',
    );
  });

  it('names the selected Trash categories, which need the permanent-delete question', () => {
    const withTrash: ScanSummary = { ...summary, categories: [category('temp', 5), category('trash', 7, { kind: 'trash' })] };
    const s = run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: withTrash });
    expect(selectedTrash(s).map((c) => c.id)).toEqual(['trash']);
    expect(selectedTrash(cleanerReducer(s, { type: 'toggleSelected', id: 'trash' }))).toEqual([]);
  });

  it('an all-empty scan has no found categories and nothing selected', () => {
    const empty: ScanSummary = { ...summary, categories: summary.categories.map((c) => ({ ...c, bytes: 0 })) };
    const s = run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: empty });
    expect(foundCategories(s)).toEqual([]);
    expect(cleanCategories(s)).toHaveLength(4);
    expect(selectedBytes(s)).toBe(0);
  });

  it.each<[string, CleanResult[], ReturnType<typeof cleanTotals>]>([
    [
      'no results',
      [],
      { freed: 0, removed: 0, trashedBytes: 0, trashed: 0, cancelled: false, skipped: 0, movedToTrash: false, deleted: 0, reasons: noReasons, walkErrors: {} },
    ],
    [
      'sums over categories, zeros included',
      [result('temp', 500, 3, 1, true), result('chrome', 0, 0, 0, true)],
      {
        freed: 500,
        removed: 3,
        trashedBytes: 500,
        trashed: 3,
        cancelled: false,
        skipped: 1,
        movedToTrash: true,
        deleted: 0,
        reasons: { ...noReasons, in_use: 1 },
        walkErrors: {},
      },
    ],
    [
      'deleted, not recycled',
      [result('temp', 10, 1, 0, false)],
      { freed: 10, removed: 1, trashedBytes: 0, trashed: 0, cancelled: false, skipped: 0, movedToTrash: false, deleted: 1, reasons: noReasons, walkErrors: {} },
    ],
    [
      'recycled, and a second call deleting for good, stopped in the second',
      [result('temp', 10, 2, 0, true), { ...result('chrome', 7, 5, 0, false), cancelled: true }],
      { freed: 17, removed: 7, trashedBytes: 10, trashed: 2, cancelled: true, skipped: 0, movedToTrash: true, deleted: 5, reasons: noReasons, walkErrors: {} },
    ],
    [
      'freed counts the space on disk where the back end tells it, the lengths where not',
      [{ ...result('temp', 100, 2, 0, true), freed_on_disk: 8192 }, { ...result('chrome', 5_000_000, 1, 0, false), freed_on_disk: 4096 }, result('edge', 30, 1, 0, false)],
      { freed: 12318, removed: 4, trashedBytes: 8192, trashed: 2, cancelled: false, skipped: 0, movedToTrash: true, deleted: 2, reasons: noReasons, walkErrors: {} },
    ],
  ])('clean totals: %s', (_, list, totals) => {
    expect(cleanTotals(list)).toEqual(totals);
  });

  it.each([
    [2400, '2.4'],
    [0, '0.0'],
    [12345, '12.3'],
    [50, '0.1'],
  ])('duration %s ms -> %s s', (ms, text) => {
    expect(durationSeconds(ms)).toBe(text);
  });
});

describe('categories without a Trash', () => {
  const noTrash = (c: CategoryScan): CategoryScan => ({ ...c, trash_supported: false });
  const withChromeOnTmpfs: ScanSummary = {
    ...summary,
    categories: summary.categories.map((c) => (c.id === 'chrome' ? noTrash(c) : c)),
  };
  const scanned = (s: ScanSummary, ...more: CleanerAction[]) =>
    run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: s }, ...more);

  const out = (id: string, path: string): CleanerAction => ({ type: 'leaveOut', id, entry: { path, bytes: 1, files: 1, kept: false } });
  it.each<[string, CleanerState, { ids: string[]; useTrash: boolean; exclude: string[] }[]]>([
    ['all have a Trash: one call', scanned(summary), [{ ids: ['temp', 'chrome'], useTrash: true, exclude: [] }]],
    [
      'one without: recycled first, then deleted in a call of its own',
      scanned(withChromeOnTmpfs),
      [
        { ids: ['temp'], useTrash: true, exclude: [] },
        { ids: ['chrome'], useTrash: false, exclude: [] },
      ],
    ],
    [
      'only the one without',
      scanned(withChromeOnTmpfs, { type: 'toggleSelected', id: 'temp' }),
      [{ ids: ['chrome'], useTrash: false, exclude: [] }],
    ],
    [
      'Move to Trash off: one deleting call',
      scanned(withChromeOnTmpfs, { type: 'setUseTrash', value: false }),
      [{ ids: ['temp', 'chrome'], useTrash: false, exclude: [] }],
    ],
    [
      'the one without unticked',
      scanned(withChromeOnTmpfs, { type: 'toggleSelected', id: 'chrome' }),
      [{ ids: ['temp'], useTrash: true, exclude: [] }],
    ],
    [
      'each call leaves out what was unticked in its own categories',
      scanned(withChromeOnTmpfs, out('temp', '/t/a'), out('chrome', '/c/b'), out('temp', '/t/c')),
      [
        { ids: ['temp'], useTrash: true, exclude: ['/t/a', '/t/c'] },
        { ids: ['chrome'], useTrash: false, exclude: ['/c/b'] },
      ],
    ],
    [
      'an unticked category sends none of its left-out paths',
      scanned(summary, out('chrome', '/c/b'), { type: 'toggleSelected', id: 'chrome' }),
      [{ ids: ['temp'], useTrash: true, exclude: [] }],
    ],
  ])('%s', (_, state, calls) => {
    expect(cleanCalls(state)).toEqual(calls);
  });

  it.each<[string, CleanResult[], string]>([
    ['nothing skipped', [result('temp', 1, 1, 0, true)], ''],
    [
      'reasons in order, zeros left out',
      [
        { ...result('temp', 0, 0, 12, true), skipped: { in_use: 10, no_trash: 2, denied: 0, changed: 0 } },
      ],
      "12 skipped: 10 in use, 2 can't go to the Trash on this drive",
    ],
    [
      'summed over categories',
      [
        { ...result('temp', 0, 0, 2, true), skipped: { in_use: 0, no_trash: 0, denied: 1, changed: 1 } },
        { ...result('chrome', 0, 0, 1, false), skipped: { in_use: 0, no_trash: 0, denied: 0, changed: 1 } },
      ],
      '3 skipped: 1 access denied, 2 changed since the scan',
    ],
  ])('skip summary: %s', (_, list, text) => {
    expect(skipSummary(cleanTotals(list), 'Trash')).toBe(text);
  });

  it.each<[string, CleanResult[], string]>([
    ['everything read', [result('temp', 1, 1, 0, true)], ''],
    [
      'summed over categories, by reason',
      [
        { ...result('temp', 0, 0, 0, true), walk_errors: { io: 2, denied: 1 } },
        { ...result('chrome', 0, 0, 0, false), walk_errors: { io: 1 } },
      ],
      '4 places could not be read (3 the disk could not be read, 1 access denied); nothing in them was removed',
    ],
    ['one place', [{ ...result('temp', 0, 0, 0, true), walk_errors: { too_many_open: 1 } }],
      '1 place could not be read (1 too many files open); nothing in it was removed'],
  ])('walk error summary: %s', (_, list, text) => {
    expect(walkErrorSummary(cleanTotals(list).walkErrors)).toBe(text);
  });
});

describe('leaving files out of a clean', () => {
  const big: ScanSummary = { ...summary, categories: [{ ...category('temp', 1000), files: 10 }, category('chrome', 300)] };
  const scanned = (...more: CleanerAction[]) => run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: big }, ...more);
  const entry = (path: string, bytes: number, files: number, kept = false) => ({ path, bytes, files, kept });
  const leave = (path: string, bytes: number, files: number, kept = false): CleanerAction => ({
    type: 'leaveOut',
    id: 'temp',
    entry: entry(path, bytes, files, kept),
  });

  it.each<[string, CleanerAction[], string[], number, number]>([
    ['nothing left out', [], [], 1000, 10],
    ['a file', [leave('/t/a.log', 100, 1)], ['/t/a.log'], 900, 9],
    ['a folder and a file beside it', [leave('/t/d', 300, 4), leave('/t/a.log', 100, 1)], ['/t/d', '/t/a.log'], 600, 5],
    ['a file, then the folder holding it: counted once', [leave('/t/d/x', 50, 1), leave('/t/d', 300, 4)], ['/t/d'], 700, 6],
    ['a folder and one named like it', [leave('/t/d', 300, 4), leave('/t/dd', 100, 1)], ['/t/d', '/t/dd'], 600, 5],
    ['taken back', [leave('/t/a.log', 100, 1), { type: 'takeBack', id: 'temp', path: '/t/a.log' }], [], 1000, 10],
    ['kept for good is not taken back by a tick', [leave('/t/a.log', 100, 1, true), { type: 'takeBack', id: 'temp', path: '/t/a.log' }], ['/t/a.log'], 900, 9],
  ])('%s', (_, actions, paths, bytes, files) => {
    const s = scanned(...actions);
    expect(excludedPaths(s)).toEqual(paths);
    expect(categoryTotals(s, big.categories[0])).toEqual({ bytes, files });
    expect(selectedBytes(s)).toBe(bytes + 300);
    expect(selectedFiles(s)).toBe(files + 2);
  });

  it('a new scan forgets what was left out of the last clean', () => {
    const s = cleanerReducer(scanned(leave('/t/a.log', 100, 1)), { type: 'scanStarted' });
    expect(cleanerReducer(s, { type: 'scanSucceeded', summary: big }).leftOut).toEqual({});
  });

  it.each<[string, string, boolean]>([
    ['/t/d', '/t/d', true],
    ['/t/d/x', '/t/d', true],
    ['/t/dx', '/t/d', false],
    ['/t/d/x', '/t/d/', true],
    ['C:\\a\\b', 'C:\\a', true],
    ['C:\\ab', 'C:\\a', false],
  ])('%s within %s: %s', (path, folder, inside) => {
    expect(within(path, folder)).toBe(inside);
  });
});

describe('the running clean', () => {
  const two: ScanSummary = { ...summary, categories: [{ ...category('temp', 1000), files: 10 }, { ...category('chrome', 300), files: 4 }] };
  const cleaning = run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: two }, { type: 'cleanStarted' });

  it('follows the category reported last and sums the figures of all', () => {
    const s = [
      { category_id: 'temp', files_done: 3, files_total: 8, bytes_done: 100 },
      { category_id: 'temp', files_done: 10, files_total: 10, bytes_done: 1000 },
      { category_id: 'chrome', files_done: 1, files_total: 2, bytes_done: 50 },
    ].reduce((st, payload) => cleanerReducer(st, { type: 'cleanProgress', payload }), cleaning);
    expect(s.cleaningId).toBe('chrome');
    // chrome's walk has found 2 of the 4 files the scan found: the count says 4 until it ends.
    expect(cleanOverall(s)).toEqual({ done: 11, total: 14, bytes: 1050, bytesTotal: 1300 });
    expect(cleanCount(s)).toEqual({ done: 1, total: 4 });
  });

  it('counts the category being cleaned by what the scan found until its own walk finds more', () => {
    const at = (files_done: number, files_total: number) =>
      cleanerReducer(cleaning, { type: 'cleanProgress', payload: { category_id: 'temp', files_done, files_total, bytes_done: 0 } });
    expect(cleanCount(at(3, 3))).toEqual({ done: 3, total: 10 });
    expect(cleanCount(at(12, 12))).toEqual({ done: 12, total: 12 });
    expect(cleanCount(cleaning)).toBeNull();
    // Left out in the review: the scan's figure without those files.
    const lessened = { ...at(1, 1), leftOut: { temp: [{ path: '/x', bytes: 10, files: 6, kept: false }] } };
    expect(cleanCount(lessened)).toEqual({ done: 1, total: 4 });
    // A finished category counts its own figure, even below the scan's.
    const next = cleanerReducer(at(7, 7), { type: 'cleanProgress', payload: { category_id: 'chrome', files_done: 0, files_total: 0, bytes_done: 0 } });
    expect(cleanOverall(next)).toEqual({ done: 7, total: 11, bytes: 0, bytesTotal: 1300 });
  });

  it('before any report the bar counts what the scan found', () => {
    expect(cleanOverall(cleaning)).toEqual({ done: 0, total: 14, bytes: 0, bytesTotal: 1300 });
  });

  it('counts a category by its clean once that did more than the scan saw', () => {
    const more = cleanerReducer(cleaning, { type: 'cleanProgress', payload: { category_id: 'chrome', files_done: 5, files_total: 5, bytes_done: 420 } });
    expect(cleanOverall(more)).toMatchObject({ bytes: 420, bytesTotal: 1420 });
  });

  it('progress after the clean answered is ignored', () => {
    const done = cleanerReducer(cleaning, { type: 'cleanSucceeded', results: [] });
    expect(cleanerReducer(done, { type: 'cleanProgress', payload: { category_id: 'temp', files_done: 1, files_total: 1, bytes_done: 1 } })).toBe(done);
  });

  it.each<[string, CleanerState, boolean]>([
    ['while cleaning', cleaning, true],
    ['while scanning', run({ type: 'scanStarted' }), true],
    ['on the results', run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: two }), false],
  ])('stopping %s', (_, s, marked) => {
    expect(cleanerReducer(s, { type: 'stopping' }).stopping).toBe(marked);
  });

  it('undo runs once from the done screen and keeps what came back', () => {
    const done = cleanerReducer(cleaning, { type: 'cleanSucceeded', results: [] });
    const running = cleanerReducer(done, { type: 'undoStarted' });
    expect(running.undo).toEqual({ kind: 'running' });
    expect(cleanerReducer(running, { type: 'undoStarted' })).toBe(running);
    const result = { restored: 3, bytes: 30, already_gone: 1, conflicts: ['/t/a'], passed_over: 0 };
    expect(cleanerReducer(running, { type: 'undoDone', result }).undo).toEqual({ kind: 'done', result });
    expect(cleanerReducer(running, { type: 'undoFailed', error: 'x' }).undo).toEqual({ kind: 'failed', error: 'x' });
    // A new clean starts with no undo shown.
    expect(cleanerReducer(cleaning, { type: 'undoStarted' })).toBe(cleaning);
  });

  it.each<[string, CleanerState, CleanerState['phase']]>([
    ['from the done screen', cleanerReducer(cleaning, { type: 'cleanSucceeded', results: [] }), 'idle'],
    ['from the results', run({ type: 'scanStarted' }, { type: 'scanSucceeded', summary: two }), 'idle'],
    ['not while cleaning', cleaning, 'cleaning'],
    ['not while scanning', run({ type: 'scanStarted' }), 'scanning'],
  ])('back to the dashboard %s', (_, s, phase) => {
    expect(cleanerReducer(s, { type: 'showDashboard' }).phase).toBe(phase);
  });

  it.each<[string, number, number, string]>([
    ['several areas', 1204, 3, 'Delete 1,204 files (12.5 MB) from 3 areas permanently? This cannot be undone.'],
    ['one area', 1, 1, 'Delete 1 file (12.5 MB) from 1 area permanently? This cannot be undone.'],
  ])('the question before deleting for good: %s', (_, files, areas, text) => {
    expect(permanentQuestion(files, '12.5 MB', areas)).toBe(text);
  });
});
