import { describe, expect, it } from 'vitest';
import type { SpaceChild, SpaceListing, SpaceProgress, SpaceSummary, TrashPathsResult } from '../api/types';
import { createSpace, trashQuestion } from './space';

// A measured tree the fake back end answers from: /m { docs { a.txt, old { b.bin } }, c.iso }.
interface FakeNode {
  name: string;
  size: number;
  kids: number[];
  parent: number | null;
}

function fakeTree(): Map<number, FakeNode> {
  return new Map<number, FakeNode>([
    [1, { name: 'm', size: 0, kids: [2, 5], parent: null }],
    [2, { name: 'docs', size: 0, kids: [3, 4], parent: 1 }],
    [3, { name: 'a.txt', size: 100, kids: [], parent: 2 }],
    [4, { name: 'old', size: 0, kids: [6], parent: 2 }],
    [5, { name: 'c.iso', size: 700, kids: [], parent: 1 }],
    [6, { name: 'b.bin', size: 400, kids: [], parent: 4 }],
  ]);
}

function fakeBackend() {
  const tree = fakeTree();
  const calls: string[] = [];
  let progress: ((p: SpaceProgress) => void) | null = null;
  let chosen: string | null = '/picked/folder';
  let trashAnswer: TrashPathsResult = {
    moved: 1,
    bytes: 1,
    skipped: { in_use: 0, no_trash: 0, denied: 0, changed: 0 },
    failed: [],
    cancelled: false,
    moved_to: ['/home/u/.local/share/Trash/files/x'],
  };
  let restoreAnswer = { restored: 1, bytes: 400, already_gone: 0, conflicts: [] as string[], passed_over: 0 };
  const removed = new Map<number, FakeNode>();
  const total = (id: number): number => {
    const n = tree.get(id)!;
    return n.size + n.kids.reduce((s, k) => s + total(k), 0);
  };
  const files = (id: number): number => {
    const n = tree.get(id)!;
    return n.kids.length === 0 && n.size > 0 ? 1 : n.kids.reduce((s, k) => s + files(k), 0);
  };
  const pathOf = (id: number): string => {
    const n = tree.get(id)!;
    return n.parent === null ? '/m' : `${pathOf(n.parent)}/${n.name}`;
  };
  const child = (id: number): SpaceChild => {
    const n = tree.get(id)!;
    const folder = n.kids.length > 0 || n.size === 0;
    return { node: id, name: n.name, is_folder: folder, bytes: total(id), allocated: total(id), files: files(id), folders: 0, path: pathOf(id), change: '', before: 0 };
  };
  const summary = (): SpaceSummary => ({ root: 1, bytes: total(1), allocated: total(1), files: files(1), folders: 2, errors: 0, cancelled: false, path: '/m', imported: false });
  const client = {
    spaceScanStart: async (path: string) => {
      calls.push(`scan ${path}`);
      progress?.({ files: 2, bytes: 500, folders: 1 });
      return summary();
    },
    onSpaceProgress: async (cb: (p: SpaceProgress) => void) => {
      progress = cb;
      return () => (progress = null);
    },
    spaceCancel: async () => null,
    spaceChildren: async (node: number): Promise<SpaceListing> => {
      calls.push(`children ${node}`);
      const n = tree.get(node);
      if (!n) throw 'This item is no longer in the measured folder';
      const kids = n.kids.map(child).sort((a, b) => b.allocated - a.allocated);
      return { node, path: pathOf(node), bytes: total(node), allocated: total(node), files: files(node), folders: 0, children: kids, more: 0, since: 0, gone: [] };
    },
    spaceRemove: async (node: number, to?: string) => {
      calls.push(`remove ${node}`);
      if (to) calls.push(`moved to ${to}`);
      const n = tree.get(node)!;
      const parent = tree.get(n.parent!)!;
      parent.kids = parent.kids.filter((k) => k !== node);
      tree.delete(node);
      removed.set(node, n);
      return summary();
    },
    spacePutBack: async (node: number) => {
      calls.push(`put back ${node}`);
      const n = removed.get(node);
      if (!n) throw 'This item is no longer in the measured folder';
      removed.delete(node);
      tree.set(node, n);
      tree.get(n.parent!)!.kids.push(node);
      return summary();
    },
    spaceLargest: async (node: number): Promise<SpaceChild[]> => {
      const out: SpaceChild[] = [];
      const walk = (id: number) => {
        const n = tree.get(id)!;
        if (n.kids.length === 0 && n.size > 0) out.push(child(id));
        n.kids.forEach(walk);
      };
      walk(node);
      return out.sort((a, b) => b.allocated - a.allocated);
    },
    spaceExport: async (path: string) => {
      calls.push(`export ${path}`);
      return { path, bytes: 1234 };
    },
    spaceImport: async (path: string) => {
      calls.push(`import ${path}`);
      return { ...summary(), imported: true, path: '/srv' };
    },
    openPath: async (path: string) => {
      calls.push(`open ${path}`);
      return null;
    },
    trashPaths: async (paths: string[]) => {
      calls.push(`trash ${paths.join(',')}`);
      return trashAnswer;
    },
    choosePath: async (kind: 'folder' | 'file' | 'save', title: string) => {
      calls.push(`choose ${kind} ${title}`);
      return chosen;
    },
    restoreLastClean: async () => {
      calls.push('restore');
      return restoreAnswer;
    },
  };
  return {
    client,
    calls,
    setTrashAnswer: (a: TrashPathsResult) => (trashAnswer = a),
    setRestoreAnswer: (a: typeof restoreAnswer) => (restoreAnswer = a),
    setChosen: (c: string | null) => (chosen = c),
  };
}

function setUp(agree = true, bin = 'Trash') {
  const backend = fakeBackend();
  const questions: string[] = [];
  const labels: string[] = [];
  const dialogs = {
    confirm: async (message: string, options?: { confirmLabel?: string }) => {
      questions.push(message);
      labels.push(options?.confirmLabel ?? '');
      return agree;
    },
  };
  const space = createSpace(backend.client, dialogs, () => bin);
  return { space, backend, questions, labels };
}

describe('disk usage map', () => {
  it('measures the home folder by default and lists the root with its larger subfolders', async () => {
    const { space, backend } = setUp();
    space.setFolder('  ');
    await space.measure();
    const s = space.state.value;
    expect(backend.calls[0]).toBe('scan ~');
    expect(s.measuring).toBe(false);
    expect(s.summary?.allocated).toBe(1200);
    expect(s.trail).toEqual([{ node: 1, name: 'm' }]);
    // The root, and for the outer rings docs and docs/old.
    expect([...s.listings.keys()].sort()).toEqual([1, 2, 4]);
    expect(space.current()?.children.map((c) => c.name)).toEqual(['c.iso', 'docs']);
  });

  it('goes down two levels and back by the breadcrumb', async () => {
    const { space } = setUp();
    await space.measure();
    const docs = space.current()!.children.find((c) => c.name === 'docs')!;
    await space.enter(docs);
    const old = space.current()!.children.find((c) => c.name === 'old')!;
    await space.enter(old);
    expect(space.state.value.trail.map((t) => t.name)).toEqual(['m', 'docs', 'old']);
    expect(space.current()?.children.map((c) => c.name)).toEqual(['b.bin']);
    space.back(0);
    expect(space.state.value.trail.map((t) => t.name)).toEqual(['m']);
    expect(space.current()?.node).toBe(1);
    // Files are not entered.
    await space.enter(space.current()!.children[0]);
    expect(space.state.value.trail).toHaveLength(1);
  });

  it('moves an item to the Trash after asking, updates the figures without measuring again, and undoes', async () => {
    const { space, backend, questions } = setUp();
    await space.measure();
    const docs = space.current()!.children.find((c) => c.name === 'docs')!;
    await space.enter(docs);
    const old = space.current()!.children.find((c) => c.name === 'old')!;
    await space.trash(old);
    expect(questions).toEqual([trashQuestion(old)]);
    expect(questions[0]).toContain('the folder “old” and everything in it');
    expect(backend.calls).toContain('trash /m/docs/old');
    expect(backend.calls).toContain('remove 4');
    // Where it went goes with it: a Trash inside the measured folder keeps its bytes there.
    expect(backend.calls).toContain('moved to /home/u/.local/share/Trash/files/x');
    expect(backend.calls.filter((c) => c.startsWith('scan'))).toHaveLength(1);
    const s = space.state.value;
    expect(s.summary?.allocated).toBe(800);
    expect(space.current()?.children.map((c) => c.name)).toEqual(['a.txt']);
    expect(s.listings.get(1)?.children.find((c) => c.name === 'docs')?.allocated).toBe(100);
    expect(s.canUndo).toBe(true);
    expect(s.notice).toBe('Moved “old” (400 B) to the Trash.');
    await space.undo();
    // Undo counts it where it was again, without measuring again.
    expect(backend.calls.slice(backend.calls.indexOf('restore'), backend.calls.indexOf('restore') + 2)).toEqual(['restore', 'put back 4']);
    expect(backend.calls.filter((c) => c.startsWith('scan'))).toHaveLength(1);
    expect(space.state.value.summary?.allocated).toBe(1200);
    expect(space.current()?.children.map((c) => c.name).sort()).toEqual(['a.txt', 'old']);
    expect(space.state.value.canUndo).toBe(false);
    expect(space.state.value.notice).toBe('Restored 1 item.');
  });

  it('after an undo that left something in the Trash the map asks to be measured again', async () => {
    const { space, backend } = setUp();
    await space.measure();
    await space.trash(space.current()!.children.find((c) => c.name === 'c.iso')!);
    backend.setRestoreAnswer({ restored: 0, bytes: 0, already_gone: 0, conflicts: ['/m/c.iso'], passed_over: 0 });
    await space.undo();
    expect(backend.calls.some((c) => c.startsWith('put back'))).toBe(false);
    expect(space.state.value.summary?.allocated).toBe(500);
    expect(space.state.value.notice).toBe('Restored 0 items. 1 item stayed in the Trash: their places are taken. Measure again to see them in the map.');
  });

  it('names the Recycle Bin where the system has one', async () => {
    const { space, questions, labels } = setUp(true, 'Recycle Bin');
    await space.measure();
    await space.trash(space.current()!.children.find((c) => c.name === 'c.iso')!);
    expect(questions).toEqual(['Move “c.iso” (700 B) to the Recycle Bin? You can undo this.']);
    expect(labels).toEqual(['Move to Recycle Bin']);
    expect(space.state.value.notice).toBe('Moved “c.iso” (700 B) to the Recycle Bin.');
  });

  it('keeps the tree as it was when the user says no or nothing was moved', async () => {
    const declined = setUp(false);
    await declined.space.measure();
    await declined.space.trash(declined.space.current()!.children[0]);
    expect(declined.backend.calls.some((c) => c.startsWith('trash'))).toBe(false);

    const { space, backend } = setUp();
    backend.setTrashAnswer({
      moved: 0,
      bytes: 0,
      skipped: { in_use: 0, no_trash: 1, denied: 0, changed: 0 },
      failed: [{ path: '/m/c.iso', reason: 'no Trash on this volume' }],
      cancelled: false,
      moved_to: [],
    });
    await space.measure();
    await space.trash(space.current()!.children[0]);
    expect(backend.calls.some((c) => c.startsWith('remove'))).toBe(false);
    expect(space.state.value.error).toBe('“c.iso” was not moved: no Trash on this volume');
    expect(space.state.value.summary?.allocated).toBe(1200);
  });

  it('takes the folder chosen in the system dialog, and keeps the field when it is cancelled', async () => {
    const { space, backend } = setUp();
    await space.chooseFolder();
    expect(backend.calls).toEqual(['choose folder Choose a folder to measure']);
    expect(space.state.value.folder).toBe('/picked/folder');
    backend.setChosen(null);
    await space.chooseFolder();
    expect(space.state.value.folder).toBe('/picked/folder');
  });

  it('shows a failed measurement as an error', async () => {
    const { space, backend } = setUp();
    backend.client.spaceScanStart = async () => {
      throw 'No such folder: /nowhere';
    };
    space.setFolder('/nowhere');
    await space.measure();
    expect(space.state.value.error).toBe('No such folder: /nowhere');
    expect(space.state.value.measuring).toBe(false);
    expect(space.state.value.summary).toBeNull();
  });
  it('lists the largest files of the folder shown, and lists them again when it changes', async () => {
    const { space } = setUp();
    await space.measure();
    expect(space.state.value.largest?.map((f) => f.name)).toEqual(['c.iso', 'b.bin', 'a.txt']);
    const docs = space.current()!.children.find((c) => c.name === 'docs')!;
    await space.enter(docs);
    expect(space.state.value.largestOf).toBe(docs.node);
    expect(space.state.value.largest?.map((f) => f.name)).toEqual(['b.bin', 'a.txt']);
  });

  it('exports to the file named in the Save dialog, and opens an ncdu file as a map shown only', async () => {
    const { space, backend } = setUp();
    await space.measure();
    backend.setChosen('/tmp/map.json');
    await space.exportMap();
    expect(backend.calls.slice(-2)).toEqual(['choose save Export the map for ncdu', 'export /tmp/map.json']);
    expect(space.state.value.notice).toBe('Exported the map to /tmp/map.json (1.2 kB).');

    const from = backend.calls.length;
    await space.importMap();
    expect(backend.calls.slice(from, from + 2)).toEqual(['choose file Open an ncdu export', 'import /tmp/map.json']);
    const s = space.state.value;
    expect(s.summary?.imported).toBe(true);
    expect(s.source).toBe('/tmp/map.json');
    expect(s.trail).toEqual([{ node: 1, name: 'srv' }]);
    expect(s.notice).toBe('');

    // A cancelled dialog changes nothing; a refused file keeps the map shown.
    backend.setChosen(null);
    const before = backend.calls.length;
    await space.importMap();
    await space.exportMap();
    expect(backend.calls.length).toBe(before + 2);
    backend.setChosen('/tmp/bad.json');
    backend.client.spaceImport = async () => {
      throw 'The file is not valid JSON (at byte 1): syntax error';
    };
    await space.importMap();
    expect(space.state.value.error).toBe('The file is not valid JSON (at byte 1): syntax error');
    expect(space.state.value.summary?.imported).toBe(true);
  });
});
