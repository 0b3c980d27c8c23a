// The lifetime tally. What cleans removed is counted from the history, which every clean writes
// (the window's, klarix-cli's, the automatic ones, moves from Disk Usage and Duplicates) and
// every undo too: see lifetimeOf(). The system's own files, cleaned through the administrator's
// step, have no history record; they are kept in page storage so that they survive restarts,
// and the Account screen re-reads them whenever the notification fires.
import type { HistoryTally } from '../api/types';

export const TALLY_KEY = 'klarix_lifetime';
export const STATS_EVENT = 'klarix-stats-update';

export interface Tally {
  /** Deleted for good. */
  bytesFreed: number;
  filesRemoved: number;
  /** Moved to the Trash. */
  bytesTrashed: number;
  filesTrashed: number;
  /** Deleted for good from the system's own folders, through the administrator's step. */
  systemBytesFreed: number;
  systemFilesRemoved: number;
}

const ZERO: Tally = {
  bytesFreed: 0,
  filesRemoved: 0,
  bytesTrashed: 0,
  filesTrashed: 0,
  systemBytesFreed: 0,
  systemFilesRemoved: 0,
};

type Store = Pick<Storage, 'getItem' | 'setItem'>;

function defaultStore(): Store | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    // Storage can be switched off; the tally then reads as zero and is not kept.
    return undefined;
  }
}

const asCount = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function readTally(store: Store | undefined = defaultStore()): Tally {
  const text = store?.getItem(TALLY_KEY);
  if (text == null) return { ...ZERO };
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return { ...ZERO };
    const { bytesFreed, filesRemoved, bytesTrashed, filesTrashed, systemBytesFreed, systemFilesRemoved } =
      parsed as Record<string, unknown>;
    return {
      bytesFreed: asCount(bytesFreed),
      filesRemoved: asCount(filesRemoved),
      bytesTrashed: asCount(bytesTrashed),
      filesTrashed: asCount(filesTrashed),
      systemBytesFreed: asCount(systemBytesFreed),
      systemFilesRemoved: asCount(systemFilesRemoved),
    };
  } catch {
    return { ...ZERO };
  }
}

export function addToTally(
  add: Partial<Tally>,
  store: Store | undefined = defaultStore(),
  target: EventTarget | undefined = globalThis.window,
): Tally {
  const current = readTally(store);
  const next: Tally = {
    bytesFreed: current.bytesFreed + (add.bytesFreed ?? 0),
    filesRemoved: current.filesRemoved + (add.filesRemoved ?? 0),
    bytesTrashed: current.bytesTrashed + (add.bytesTrashed ?? 0),
    filesTrashed: current.filesTrashed + (add.filesTrashed ?? 0),
    systemBytesFreed: current.systemBytesFreed + (add.systemBytesFreed ?? 0),
    systemFilesRemoved: current.systemFilesRemoved + (add.systemFilesRemoved ?? 0),
  };
  try {
    store?.setItem(TALLY_KEY, JSON.stringify(next));
  } catch {
    // A full or refused storage loses this addition; the clean itself still happened.
  }
  target?.dispatchEvent(new Event(STATS_EVENT));
  return next;
}

/** What the Account screen shows of the history's tally. */
export interface Lifetime {
  /** Deleted for good. */
  bytesFreed: number;
  filesRemoved: number;
  /** Moved to the Trash and not put back since: the Trash holds it until it is emptied. */
  bytesTrashed: number;
  filesTrashed: number;
}

/** The lifetime figures from the history's tally: moves an undo put back do not count. */
export function lifetimeOf(t: HistoryTally | undefined): Lifetime {
  if (!t) return { bytesFreed: 0, filesRemoved: 0, bytesTrashed: 0, filesTrashed: 0 };
  return {
    bytesFreed: t.deleted_bytes,
    filesRemoved: t.deleted_files,
    bytesTrashed: Math.max(0, t.trashed_bytes - t.restored_bytes),
    filesTrashed: Math.max(0, t.trashed_files - t.restored_files),
  };
}
