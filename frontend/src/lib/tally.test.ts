import { describe, expect, it } from 'vitest';
import { addToTally, readTally, STATS_EVENT, TALLY_KEY } from './tally';
import { memoryStore } from './memoryStore.test-util';

describe('readTally', () => {
  it.each<[string, string | undefined, number, number, number, number]>([
    ['missing key', undefined, 0, 0, 0, 0],
    ['invalid JSON', '{not json', 0, 0, 0, 0],
    ['JSON that is not an object', '42', 0, 0, 0, 0],
    ['JSON null', 'null', 0, 0, 0, 0],
    ['members of the wrong type', '{"bytesFreed":"5","filesRemoved":null,"bytesTrashed":[1]}', 0, 0, 0, 0],
    ['a tally from before the Trash was counted apart', '{"bytesFreed":2048,"filesRemoved":3}', 2048, 3, 0, 0],
    ['a stored tally', '{"bytesFreed":2048,"filesRemoved":3,"bytesTrashed":700,"filesTrashed":9}', 2048, 3, 700, 9],
  ])('%s', (_, text, bytes, files, trashedBytes, trashed) => {
    const store = memoryStore(text === undefined ? {} : { [TALLY_KEY]: text });
    expect(readTally(store)).toEqual({
      bytesFreed: bytes,
      filesRemoved: files,
      bytesTrashed: trashedBytes,
      filesTrashed: trashed,
      systemBytesFreed: 0,
      systemFilesRemoved: 0,
    });
  });
});

describe('addToTally', () => {
  it('adds to the stored values, writes JSON and notifies once', () => {
    const store = memoryStore({ [TALLY_KEY]: '{"bytesFreed":100,"filesRemoved":1}' });
    const target = new EventTarget();
    let notified = 0;
    target.addEventListener(STATS_EVENT, () => notified++);

    addToTally({ bytesFreed: 50, filesRemoved: 2 }, store, target);
    addToTally({ bytesTrashed: 400, filesTrashed: 4 }, store, target);
    addToTally({ systemBytesFreed: 9000, systemFilesRemoved: 7 }, store, target);

    expect(JSON.parse(store.data.get(TALLY_KEY)!)).toEqual({
      bytesFreed: 150,
      filesRemoved: 3,
      bytesTrashed: 400,
      filesTrashed: 4,
      systemBytesFreed: 9000,
      systemFilesRemoved: 7,
    });
    expect(notified).toBe(3);
  });

  it('overwrites an unreadable tally, starting from zero', () => {
    const store = memoryStore({ [TALLY_KEY]: 'garbage' });
    addToTally({ bytesFreed: 10, filesRemoved: 1 }, store, new EventTarget());
    expect(readTally(store)).toEqual({
      bytesFreed: 10,
      filesRemoved: 1,
      bytesTrashed: 0,
      filesTrashed: 0,
      systemBytesFreed: 0,
      systemFilesRemoved: 0,
    });
  });
});
