// The lifetime tally: what cleaning has freed on this machine, kept in page storage so that
// it survives restarts. The Account screen re-reads it whenever the notification fires.

export const TALLY_KEY = 'klarix_lifetime';
export const STATS_EVENT = 'klarix-stats-update';

export interface Tally {
  bytesFreed: number;
  filesRemoved: number;
}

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
  if (text == null) return { bytesFreed: 0, filesRemoved: 0 };
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return { bytesFreed: 0, filesRemoved: 0 };
    const { bytesFreed, filesRemoved } = parsed as Record<string, unknown>;
    return { bytesFreed: asCount(bytesFreed), filesRemoved: asCount(filesRemoved) };
  } catch {
    return { bytesFreed: 0, filesRemoved: 0 };
  }
}

export function addToTally(
  bytes: number,
  files: number,
  store: Store | undefined = defaultStore(),
  target: EventTarget | undefined = globalThis.window,
): Tally {
  const current = readTally(store);
  const next = { bytesFreed: current.bytesFreed + bytes, filesRemoved: current.filesRemoved + files };
  try {
    store?.setItem(TALLY_KEY, JSON.stringify(next));
  } catch {
    // A full or refused storage loses this addition; the clean itself still happened.
  }
  target?.dispatchEvent(new Event(STATS_EVENT));
  return next;
}
