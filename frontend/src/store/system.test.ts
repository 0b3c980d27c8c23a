import { describe, expect, it } from 'vitest';
import type { SystemAnswer, SystemItemClean, SystemItemScan, SystemProgress } from '../api/types';
import { createSystemFiles } from './system';

const scanItem = (id: string, over: Partial<SystemItemScan> = {}): SystemItemScan => ({
  id,
  name: id,
  description: '',
  takes_away: '',
  selected_by_default: true,
  available: true,
  by_tool: false,
  size: 'measured',
  bytes: 100,
  files: 1,
  note: '',
  ...over,
});

const cleaned = (id: string, bytes: number): SystemItemClean => ({
  id,
  available: true,
  bytes_freed: bytes,
  files_removed: 1,
  files_skipped: 0,
  skipped: { in_use: 0, denied: 0, changed: 0 },
  errors: [],
});

function setup(agree = true, elevatedOutcome: SystemAnswer<SystemItemScan>['outcome'] = 'done') {
  const log: string[] = [];
  let progress: ((p: SystemProgress) => void) | null = null;
  let finishClean: ((a: SystemAnswer<SystemItemClean>) => void) | null = null;
  let failClean: ((e: unknown) => void) | null = null;
  const tally: { bytes: number; files: number }[] = [];
  const questions: string[] = [];
  const client = {
    systemScan: async (elevated = false) => {
      log.push(elevated ? 'system_scan elevated' : 'system_scan');
      if (elevated && elevatedOutcome !== 'done') {
        return { outcome: elevatedOutcome, message: 'not given', items: [] } as SystemAnswer<SystemItemScan>;
      }
      const a = elevated ? scanItem('a', { bytes: 999 }) : scanItem('a', { size: 'needs_access', bytes: 0 });
      return {
        outcome: 'done',
        message: '',
        items: [a, scanItem('b', { selected_by_default: false }), scanItem('c', { available: false })],
      } as SystemAnswer<SystemItemScan>;
    },
    systemClean: (ids: string[]) =>
      new Promise<SystemAnswer<SystemItemClean>>((resolve, reject) => {
        log.push(`system_clean ${ids.join(',')}`);
        finishClean = resolve;
        failClean = reject;
      }),
    onSystemProgress: async (cb: (p: SystemProgress) => void) => {
      log.push('listen');
      progress = cb;
      return () => {
        log.push('unlisten');
        progress = null;
      };
    },
  };
  const dialogs = {
    confirm: async (message: string) => {
      questions.push(message);
      return agree;
    },
  };
  const system = createSystemFiles(client, dialogs, { cleaned: (freed) => tally.push(freed) });
  return {
    system,
    log,
    tally,
    questions,
    progress: (p: SystemProgress) => progress?.(p),
    finish: (a: SystemAnswer<SystemItemClean>) => finishClean?.(a),
    fail: (e: unknown) => failClean?.(e),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('system files flow', () => {
  it('measures, then ticks each offered item by its default', async () => {
    const t = setup();
    await t.system.scan();
    expect(t.system.state.value.phase).toBe('ready');
    expect(t.system.state.value.selection).toEqual({ a: true, b: false });
  });

  it('measures with the permission what the user may not read, and keeps the figures without it', async () => {
    const allowed = setup();
    await allowed.system.scan();
    expect(allowed.system.state.value.items[0].size).toBe('needs_access');
    await allowed.system.scan(true);
    expect(allowed.log).toEqual(['system_scan', 'system_scan elevated']);
    expect(allowed.system.state.value.items[0]).toMatchObject({ size: 'measured', bytes: 999 });

    const refused = setup(true, 'cancelled');
    await refused.system.scan();
    await refused.system.scan(true);
    expect(refused.system.state.value.phase).toBe('ready');
    expect(refused.system.state.value.items[0].size).toBe('needs_access');
    expect(refused.system.state.value.message).toBe('not given');
  });

  it('asks first, and does nothing when the user declines', async () => {
    const t = setup(false);
    await t.system.scan();
    await t.system.clean();
    expect(t.questions).toHaveLength(1);
    expect(t.questions[0]).toContain('cannot go to the Trash');
    expect(t.log).toEqual(['system_scan']);
    expect(t.system.state.value.phase).toBe('ready');
  });

  it('listens before it cleans, shows each item as it ends and counts what was freed apart', async () => {
    const t = setup();
    await t.system.scan();
    t.system.setSelected('b', true);
    const running = t.system.clean();
    await flush();
    expect(t.log).toEqual(['system_scan', 'listen', 'system_clean a,b']);
    expect(t.system.state.value.phase).toBe('cleaning');
    expect(t.system.state.value.cleaning).toEqual(['a', 'b']);

    t.progress({ done: 1, total: 2, item: cleaned('a', 300) });
    expect(t.system.state.value.done).toBe(1);
    expect(t.system.state.value.results.map((r) => r.id)).toEqual(['a']);

    t.finish({ outcome: 'done', message: '', items: [cleaned('a', 300), cleaned('b', 200)] });
    await running;
    expect(t.system.state.value.phase).toBe('done');
    expect(t.system.state.value.message).toBeNull();
    expect(t.tally).toEqual([{ bytes: 500, files: 2 }]);
    expect(t.log.at(-1)).toBe('unlisten');
  });

  it.each([
    ['cancelled', "The administrator's permission was not given. Nothing was changed."],
    ['refused', 'The system did not allow cleaning system files. Nothing was changed.'],
  ] as const)('a %s elevation is a plain message, not an error, and counts nothing', async (outcome, message) => {
    const t = setup();
    await t.system.scan();
    const running = t.system.clean();
    await flush();
    t.finish({ outcome, message, items: [] });
    await running;
    expect(t.system.state.value.phase).toBe('done');
    expect(t.system.state.value.message).toBe(message);
    expect(t.tally).toEqual([]);
  });

  it('a failed call is shown as its message', async () => {
    const t = setup();
    await t.system.scan();
    const running = t.system.clean();
    await flush();
    t.fail({ kind: 'other', message: 'background task failed: boom' });
    await running;
    expect(t.system.state.value.phase).toBe('done');
    expect(t.system.state.value.message).toContain('boom');
  });
});
