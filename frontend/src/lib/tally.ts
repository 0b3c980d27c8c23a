// The lifetime tally: what cleaning has freed on this machine, kept in page storage so that
// it survives restarts. The Account screen re-reads it whenever the notification fires.
// Space freed for good and space moved to the Trash are counted apart: the Trash still holds
// the latter until it is emptied.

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
