import { describe, expect, it } from 'vitest';
import type { OtherFinds, RestoreResult, TrashPathsResult } from '../api/types';
import { createClones } from './clones';
import { createOtherFinds } from './otherFinds';

const finds: OtherFinds = {
  empty_folders: ['/h/old'],
  empty_files: ['/h/zero'],
  broken_links: [{ path: '/h/dead', target: 'gone' }],
  unreadable: 0,
  not_listed: 0,
};

const dialogs = (answer = true) => ({ alert: async () => {}, confirm: async () => answer });

describe('other finds store', () => {
  it('moves the ticked finds (links as links), keeps what failed ticked, and Undo brings the rows back', async () => {
    const sent: string[][] = [];
    const client = {
      findOther: async () => finds,
      trashWithLinks: async (paths: string[]): Promise<TrashPathsResult> => {
        sent.push(paths);
        return {
          moved: 2,
          bytes: 0,
          skipped: { in_use: 0, denied: 1, changed: 0, no_trash: 0 } as never,
          failed: [{ path: '/h/zero', reason: 'The system refused to move it.' }],
          cancelled: false,
          moved_to: ['', ''],
        };
      },
      restoreLastClean: async (): Promise<RestoreResult> => ({ restored: 2, bytes: 0, already_gone: 0, conflicts: [] }) as never,
    };
    const store = createOtherFinds(client, dialogs());
    await store.search('/h', false);
    expect(store.state.value.rows.map((r) => r.kind)).toEqual(['empty_folder', 'empty_file', 'broken_link']);
    store.toggleKind('empty_folder');
    store.toggle('/h/zero');
    store.toggle('/h/dead');
    await store.moveSelected();
    expect(sent).toEqual([['/h/old', '/h/zero', '/h/dead']]);
    expect(store.state.value.rows.map((r) => r.path)).toEqual(['/h/zero']);
    expect(store.state.value.selected).toEqual(['/h/zero']);
    expect(store.state.value.notice).toBe('Moved 2 items to the Trash. 1 stayed: /h/zero (The system refused to move it.)');
    await store.undo();
    expect(store.state.value.rows.map((r) => r.path)).toEqual(['/h/old', '/h/zero', '/h/dead']);
    expect(store.state.value.beforeMove).toBeNull();
  });

  it('moves nothing when the question is declined', async () => {
    let calls = 0;
    const client = {
      findOther: async () => finds,
      trashWithLinks: async () => {
        calls++;
        return {} as TrashPathsResult;
      },
      restoreLastClean: async () => ({}) as RestoreResult,
    };
    const store = createOtherFinds(client, dialogs(false));
    await store.search('/h', false);
    store.toggle('/h/old');
    await store.moveSelected();
    expect(calls).toBe(0);
    expect(store.state.value.rows).toHaveLength(3);
  });
});

describe('clones store', () => {
  const groups = [{ hash: 'a', size: 4, files: ['/x/1', '/x/2'], modified: [1, 2] }];

  it('sends the ticked copy with its id and reports the measured space', async () => {
    const requests: unknown[] = [];
    let asked = 0;
    const client = {
      cloneOffers: async () => [{ clone: true, reason: '', ids: ['i1', `i2-${asked++}`] }],
      replaceCopies: async (sets: unknown, how: string) => {
        requests.push([sets, how]);
        return { replaced: 1, bytes: 4, freed: 4096, failed: [] };
      },
    };
    const clones = createClones(client, dialogs());
    await clones.check(groups);
    const done = await clones.replace(groups, new Set(['/x/2']), 'clone');
    expect(requests).toEqual([[[{ kept: '/x/1', copies: [{ path: '/x/2', size: 4, modified: 2, id: 'i2-0' }] }], 'clone']]);
    expect(done).toEqual(['/x/2']);
    expect(clones.state.value.notice).toBe('Replaced 1 copy with clones: 4.1 kB freed on the disk.');
    // The replaced copy is another file: its new id is asked for, the notice stays.
    expect(clones.state.value.offers.get('a')?.ids).toEqual(['i1', 'i2-1']);
  });

  it('asks with the hard link warning and does nothing when declined', async () => {
    let asked = '';
    let sent = 0;
    const client = {
      cloneOffers: async () => [{ clone: false, reason: 'This file system cannot share data between files.', ids: ['i1', 'i2'] }],
      replaceCopies: async () => {
        sent++;
        return { replaced: 0, bytes: 0, freed: 0, failed: [] };
      },
    };
    const clones = createClones(client, {
      alert: async () => {},
      confirm: async (text: string) => {
        asked = text;
        return false;
      },
    });
    await clones.check(groups);
    expect(await clones.replace(groups, new Set(['/x/2']), 'hard_link')).toEqual([]);
    expect(asked).toMatch(/^A hard link makes the copies one file under several names: editing any of them changes all of them/);
    expect(sent).toBe(0);
  });
});
