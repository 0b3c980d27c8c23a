// The disk usage map: one measured folder, the place the user went down to in it, and what the
// back end has listed of it so far. Held above the screens: a long measurement goes on when the
// user looks elsewhere, and the map is there again when they come back.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { SpaceChild, SpaceListing, SpaceProgress, SpaceSummary } from '../api/types';
import { errorText, formatBytes, plural } from '../lib/format';
import { foldersToOpen, folderLabel, RING_DEPTH, sizeOf, type SpaceSort, type SpaceView } from '../lib/space';
import type { Dialogs } from './dialogs';

/** One step of the breadcrumb: a folder of the measured tree. */
export interface SpaceStep {
  node: number;
  name: string;
}

export interface SpaceState {
  /** The field's text; "~" is the home folder. */
  folder: string;
  measuring: boolean;
  progress: SpaceProgress | null;
  summary: SpaceSummary | null;
  /** From the measured folder down to the one shown. */
  trail: SpaceStep[];
  /** Listings fetched from the tree, by node. */
  listings: ReadonlyMap<number, SpaceListing>;
  error: string;
  /** What the last action did, with undo offered after a move to the Trash. */
  notice: string;
  canUndo: boolean;
  /** The node the last move took, which its undo puts back in the map. */
  moved: number | null;
  /** A move to the Trash or its undo is running. */
  busy: boolean;
  /** Rings or treemap beside the list. */
  view: SpaceView;
  sort: SpaceSort;
  /** The largest files below the folder shown (`largestOf`), once listed. */
  largest: SpaceChild[] | null;
  largestOf: number | null;
  /** The file an opened map came from ("" for a map measured here). */
  source: string;
}

export const HOME_FOLDER = '~';

export const initialSpace: SpaceState = {
  folder: HOME_FOLDER,
  measuring: false,
  progress: null,
  summary: null,
  trail: [],
  listings: new Map(),
  error: '',
  notice: '',
  canUndo: false,
  moved: null,
  busy: false,
  view: 'rings',
  sort: 'size',
  largest: null,
  largestOf: null,
  source: '',
};

type SpaceClient = Pick<
  BackendClient,
  | 'spaceScanStart'
  | 'onSpaceProgress'
  | 'spaceCancel'
  | 'spaceChildren'
  | 'spaceRemove'
  | 'spacePutBack'
  | 'spaceLargest'
  | 'spaceExport'
  | 'spaceImport'
  | 'openPath'
  | 'trashPaths'
  | 'restoreLastClean'
  | 'choosePath'
>;

/** `bin`: "Trash", or "Recycle Bin" on Windows. */
export function trashQuestion(child: SpaceChild, bin = 'Trash'): string {
  const what = child.is_folder ? `the folder “${child.name}” and everything in it` : `“${child.name}”`;
  return `Move ${what} (${formatBytes(sizeOf(child))}) to the ${bin}? You can undo this.`;
}

/** `bin` names where moved files go on this system ("Trash", "Recycle Bin"). */
export function createSpace(client: SpaceClient, dialogs: Pick<Dialogs, 'confirm'>, bin: () => string = () => 'Trash') {
  const state = signal<SpaceState>(initialSpace);
  const patch = (p: Partial<SpaceState>) => (state.value = { ...state.value, ...p });

  const current = (): SpaceListing | undefined => {
    const { trail, listings } = state.value;
    const last = trail[trail.length - 1];
    return last ? listings.get(last.node) : undefined;
  };

  // Lists a folder and, for the outer rings, its larger subfolders down to the chart's depth.
  async function load(node: number, depth = 0, fresh = false): Promise<void> {
    const tree = state.value.summary?.root;
    let listing = fresh ? undefined : state.value.listings.get(node);
    if (!listing) {
      listing = await client.spaceChildren(node);
      // A new measurement meanwhile makes this listing stale.
      if (state.value.summary?.root !== tree) return;
      const listings = new Map(state.value.listings);
      listings.set(node, listing);
      patch({ listings });
    }
    if (depth + 1 >= RING_DEPTH) return;
    await Promise.all(foldersToOpen(listing).map((c) => load(c.node, depth + 1, fresh)));
  }

  // The largest files below the folder shown, listed again whenever that folder changes.
  async function loadLargest(): Promise<void> {
    const { trail, summary } = state.value;
    const last = trail[trail.length - 1];
    if (!last || !summary) return;
    const tree = summary.root;
    try {
      const largest = await client.spaceLargest(last.node);
      const now = state.value.trail[state.value.trail.length - 1];
      if (state.value.summary?.root !== tree || now?.node !== last.node) return;
      patch({ largest, largestOf: last.node });
    } catch {
      // The folder is gone from the map meanwhile: nothing to list.
      patch({ largest: null, largestOf: null });
    }
  }

  // A new map is shown from its top folder.
  async function show(summary: SpaceSummary, source: string): Promise<void> {
    patch({
      measuring: false,
      summary,
      source,
      trail: [{ node: summary.root, name: folderLabel(summary.path) }],
      listings: new Map(),
      largest: null,
      largestOf: null,
    });
    await Promise.all([load(summary.root), loadLargest()]);
  }

  async function measure(): Promise<void> {
    const { measuring, folder } = state.value;
    if (measuring) return;
    const target = folder.trim() === '' ? HOME_FOLDER : folder;
    patch({ measuring: true, progress: null, error: '', notice: '', canUndo: false, moved: null });
    const stop = await client.onSpaceProgress((progress) => {
      if (state.value.measuring) patch({ progress });
    });
    try {
      await show(await client.spaceScanStart(target), '');
    } catch (e) {
      patch({ measuring: false, error: errorText(e) });
    } finally {
      stop();
    }
  }

  async function enter(child: SpaceChild): Promise<void> {
    if (!child.is_folder || state.value.measuring) return;
    patch({ trail: [...state.value.trail, { node: child.node, name: child.name }], error: '', largest: null, largestOf: null });
    try {
      await Promise.all([load(child.node), loadLargest()]);
    } catch (e) {
      patch({ error: errorText(e) });
    }
  }

  /** Back to the breadcrumb's step `index` (0: the measured folder). */
  function back(index: number): void {
    const { trail } = state.value;
    if (index < 0 || index >= trail.length - 1) return;
    patch({ trail: trail.slice(0, index + 1), error: '', largest: null, largestOf: null });
    void loadLargest();
  }

  async function open(path: string): Promise<void> {
    try {
      await client.openPath(path);
    } catch (e) {
      patch({ error: errorText(e) });
    }
  }

  // The tree's totals changed under every folder of the trail: their listings are read again.
  async function refresh(summary: SpaceSummary): Promise<void> {
    const { trail } = state.value;
    patch({ summary, listings: new Map() });
    const last = trail[trail.length - 1];
    if (last) await load(last.node, 0, true);
    await Promise.all([...trail.slice(0, -1).map((step) => load(step.node, RING_DEPTH, true)), loadLargest()]);
  }

  async function trash(child: SpaceChild): Promise<void> {
    if (state.value.busy || state.value.measuring) return;
    const agreed = await dialogs.confirm(trashQuestion(child, bin()), { confirmLabel: `Move to ${bin()}` });
    if (!agreed) return;
    patch({ busy: true, error: '', notice: '' });
    try {
      const result = await client.trashPaths([child.path]);
      if (result.moved < 1) {
        const reason = result.failed[0]?.reason ?? `it could not be moved to the ${bin()}`;
        patch({ busy: false, error: `“${child.name}” was not moved: ${reason}` });
        return;
      }
      // Where it went, so that a Trash inside the measured folder keeps its bytes in the total.
      await refresh(await client.spaceRemove(child.node, result.moved_to?.[0] || undefined));
      patch({ busy: false, notice: `Moved “${child.name}” (${formatBytes(sizeOf(child))}) to the ${bin()}.`, canUndo: true, moved: child.node });
    } catch (e) {
      patch({ busy: false, error: errorText(e) });
    }
  }

  async function undo(): Promise<void> {
    if (state.value.busy || !state.value.canUndo) return;
    patch({ busy: true, error: '' });
    try {
      const result = await client.restoreLastClean();
      const { moved } = state.value;
      // What came back is counted where it was again; only when something stayed in the Trash
      // does the map not know what is where, and says so.
      let counted = false;
      if (result.restored > 0 && result.conflicts.length === 0 && result.already_gone === 0 && moved !== null) {
        try {
          await refresh(await client.spacePutBack(moved));
          counted = true;
        } catch {
          // The map no longer holds it (measured anew meanwhile): the notice asks for a new measure.
        }
      }
      const left = result.conflicts.length > 0 ? ` ${plural(result.conflicts.length, 'item')} stayed in the ${bin()}: their places are taken.` : '';
      patch({
        busy: false,
        canUndo: false,
        moved: null,
        notice: `Restored ${plural(result.restored, 'item')}.${left}${counted ? '' : ' Measure again to see them in the map.'}`,
      });
    } catch (e) {
      patch({ busy: false, error: errorText(e) });
    }
  }

  // The system's own folder dialog; a cancelled dialog changes nothing.
  async function chooseFolder(): Promise<void> {
    try {
      const chosen = await client.choosePath('folder', 'Choose a folder to measure');
      if (chosen !== null) patch({ folder: chosen, error: '' });
    } catch (e) {
      patch({ error: errorText(e) });
    }
  }

  // An ncdu export (`ncdu -o`, from this machine or another) opened as the map.
  async function importMap(): Promise<void> {
    if (state.value.measuring || state.value.busy) return;
    try {
      const chosen = await client.choosePath('file', 'Open an ncdu export');
      if (chosen === null) return;
      patch({ error: '', notice: '', canUndo: false, moved: null });
      await show(await client.spaceImport(chosen), chosen);
    } catch (e) {
      patch({ error: errorText(e) });
    }
  }

  // The map, in ncdu's export format, to a file the user names.
  async function exportMap(): Promise<void> {
    if (!state.value.summary || state.value.measuring) return;
    try {
      const chosen = await client.choosePath('save', 'Export the map for ncdu');
      if (chosen === null) return;
      const written = await client.spaceExport(chosen);
      patch({ error: '', notice: `Exported the map to ${written.path} (${formatBytes(written.bytes)}).`, canUndo: false });
    } catch (e) {
      patch({ error: errorText(e) });
    }
  }

  return {
    state,
    importMap,
    exportMap,
    setView: (view: SpaceView) => patch({ view }),
    setSort: (sort: SpaceSort) => patch({ sort }),
    current,
    chooseFolder,
    setFolder: (folder: string) => patch({ folder }),
    measure,
    stop: () => client.spaceCancel().catch(() => null),
    enter,
    back,
    open,
    trash,
    undo,
  };
}
