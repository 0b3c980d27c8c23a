import { describe, expect, it } from 'vitest';
import { pickUpKey, SseParser, STORED_KEY } from './httpTransport';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  };
}

const page = (hash: string, origin = { protocol: 'http:', hostname: '127.0.0.1' }) => ({
  ...origin,
  hash,
  pathname: '/index.html',
  search: '',
});

describe('SseParser', () => {
  it.each<[string, string[], { id?: string; data?: string }[]]>([
    ['one frame', ['id: 3\ndata: {"a":1}\n\n'], [{ id: '3', data: '{"a":1}' }]],
    ['split anywhere', ['id: 3\nda', 'ta: {"a"', ':1}\n', '\n'], [{ id: '3', data: '{"a":1}' }]],
    ['CRLF split between CR and LF', ['data: x\r', '\n\r\n'], [{ data: 'x' }]],
    ['id only (the opening frame)', ['id: 0\n\n'], [{ id: '0' }]],
    ['comments and unknown fields skipped', [': hello\nevent: y\nretry: 5\ndata: z\n\n'], [{ data: 'z' }]],
    ['several data lines joined', ['data: a\ndata: b\n\n'], [{ data: 'a\nb' }]],
    ['no space after the colon', ['data:x\n\n'], [{ data: 'x' }]],
    ['two frames in one chunk', ['id: 1\ndata: a\n\nid: 2\ndata: b\n\n'], [{ id: '1', data: 'a' }, { id: '2', data: 'b' }]],
    ['an unfinished frame waits', ['id: 1\ndata: a\n'], []],
  ])('%s', (_, chunks, expected) => {
    const parser = new SseParser();
    const frames = chunks.flatMap((c) => parser.push(c));
    expect(frames).toEqual(expected);
  });
});

describe('pickUpKey', () => {
  it('takes the key from the fragment once, removes it and keeps it for reloads of the tab', () => {
    const storage = memoryStorage();
    const replaced: string[] = [];
    const key = pickUpKey({ location: page('#key=a%23b%25c%3C'), storage, replaceUrl: (u) => replaced.push(u) });
    expect(key).toBe('a#b%c<');
    expect(replaced).toEqual(['/index.html']);
    expect(storage.items.get(STORED_KEY)).toBe('a#b%c<');
    // The reload: no fragment any more, the tab's storage still has it.
    expect(pickUpKey({ location: page(''), storage })).toBe('a#b%c<');
  });

  it.each<[string, ReturnType<typeof page>, Record<string, string>]>([
    ['another origin', page('#key=abc', { protocol: 'https:', hostname: '127.0.0.1' }), {}],
    ['another host', page('#key=abc', { protocol: 'http:', hostname: 'localhost' }), {}],
    ['no fragment and nothing stored', page(''), {}],
    ['a fragment that is not the key', page('#other=abc'), {}],
    ['a stored key on another host', page('', { protocol: 'http:', hostname: 'example.test' }), { [STORED_KEY]: 'abc' }],
  ])('finds no key on %s', (_, location, stored) => {
    expect(pickUpKey({ location, storage: memoryStorage(stored) })).toBeNull();
  });

  it('prefers a fresh key in the fragment over a stored one', () => {
    const storage = memoryStorage({ [STORED_KEY]: 'old' });
    expect(pickUpKey({ location: page('#key=new'), storage })).toBe('new');
    expect(storage.items.get(STORED_KEY)).toBe('new');
  });

  it('still works when storage is switched off', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(pickUpKey({ location: page('#key=k1'), storage })).toBe('k1');
    expect(pickUpKey({ location: page(''), storage })).toBeNull();
  });
});
