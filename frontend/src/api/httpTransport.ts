// The loopback transport of the Windows build: the host serves this page on http://127.0.0.1
// and answers commands at POST /bridge and events at GET /events (Server-Sent Events). Every
// bridge and event request carries the per-launch key in a header, which is why the stream is
// read with fetch: EventSource cannot send headers.
import type { BridgeEvent, Transport, Unsubscribe } from './transport';

export const KEY_HEADER = 'X-Klarix-Key';
export const STORED_KEY = 'klarix.bridgeKey';

/** How long a reply waits for the events that the host sent before it. */
const EVENT_WAIT_MS = 2000;
const RECONNECT_MS = 1000;

interface KeySources {
  location: Pick<Location, 'protocol' | 'hostname' | 'hash' | 'pathname' | 'search'>;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  replaceUrl?: (url: string) => void;
}

/**
 * The key the host handed this page. It arrives once as `#key=…` in the start address; it is
 * taken from there and the fragment is removed, so it never stays in the address bar or the
 * history. A reload of the same tab has no fragment any more, so the key is also kept in
 * sessionStorage, which belongs to this tab and this origin only (another origin, or another
 * tab, cannot read it). Only the host's own origin, http://127.0.0.1, is considered.
 */
export function pickUpKey({ location, storage, replaceUrl }: KeySources): string | null {
  if (location.protocol !== 'http:' || location.hostname !== '127.0.0.1') return null;
  const match = /^#key=([^&]*)$/.exec(location.hash);
  if (match) {
    let key: string | null = null;
    try {
      key = decodeURIComponent(match[1]);
    } catch {
      key = null;
    }
    replaceUrl?.(location.pathname + location.search);
    if (key) {
      try {
        storage?.setItem(STORED_KEY, key);
      } catch {
        // Storage may be switched off; the key then lasts until a reload.
      }
      return key;
    }
  }
  try {
    return storage?.getItem(STORED_KEY) || null;
  } catch {
    return null;
  }
}

/** One Server-Sent Events frame: its id and its data lines joined. */
export interface SseFrame {
  id?: string;
  data?: string;
}

/**
 * Splits a text stream into Server-Sent Events frames. Chunks may end anywhere, even in the
 * middle of a line break; comment lines and unknown fields are skipped.
 */
export class SseParser {
  private buffer = '';
  private frame: SseFrame = {};

  push(chunk: string): SseFrame[] {
    this.buffer += chunk;
    const out: SseFrame[] = [];
    for (;;) {
      const match = /\r\n|\r|\n/.exec(this.buffer);
      // A lone "\r" at the end may be the first half of "\r\n": wait for more.
      if (!match || (match[0] === '\r' && match.index === this.buffer.length - 1)) break;
      const line = this.buffer.slice(0, match.index);
      this.buffer = this.buffer.slice(match.index + match[0].length);
      if (line === '') {
        if (this.frame.id !== undefined || this.frame.data !== undefined) out.push(this.frame);
        this.frame = {};
        continue;
      }
      if (line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      if (field === 'data') this.frame.data = this.frame.data === undefined ? value : `${this.frame.data}\n${value}`;
      else if (field === 'id') this.frame.id = value;
    }
    return out;
  }
}

type Fetch = typeof fetch;

export function httpTransport(key: string, fetchImpl: Fetch = (...a) => fetch(...a)): Transport {
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  /** The sequence number of the last event delivered (or skipped before we connected). */
  let delivered = 0;
  let waiters: { upTo: number; resolve: () => void }[] = [];
  let markConnected: () => void = () => {};
  const connected = new Promise<void>((resolve) => (markConnected = resolve));

  const release = () => {
    const ready = waiters.filter((w) => w.upTo <= delivered);
    waiters = waiters.filter((w) => w.upTo > delivered);
    for (const w of ready) w.resolve();
  };

  const deliver = (frame: SseFrame) => {
    if (frame.data !== undefined) {
      try {
        const message = JSON.parse(frame.data) as BridgeEvent;
        for (const cb of [...(listeners.get(message.event) ?? [])]) {
          try {
            cb({ event: message.event, payload: message.payload });
          } catch (error) {
            console.error(error);
          }
        }
      } catch (error) {
        console.error(error);
      }
    }
    if (frame.id !== undefined && /^\d+$/.test(frame.id)) delivered = Number(frame.id);
    release();
  };

  // The stream is also how the host knows the window is open: it stays connected for the
  // page's whole life and comes back after a drop.
  const stream = async () => {
    for (;;) {
      try {
        const response = await fetchImpl('/events', { headers: { [KEY_HEADER]: key }, cache: 'no-store' });
        if (!response.ok || !response.body) throw new Error(`event stream refused: ${response.status}`);
        markConnected();
        const parser = new SseParser();
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          for (const frame of parser.push(value)) deliver(frame);
        }
      } catch (error) {
        console.error(error);
      }
      await new Promise((resolve) => setTimeout(resolve, RECONNECT_MS));
    }
  };
  void stream();

  // A reply must not overtake the events its command sent before it (a scan's last progress
  // before its summary); if the stream is down, it goes ahead after a short wait.
  const eventsUpTo = (upTo: number) =>
    upTo <= delivered
      ? Promise.resolve()
      : new Promise<void>((resolve) => {
          const waiter = { upTo, resolve };
          waiters.push(waiter);
          setTimeout(() => {
            waiters = waiters.filter((w) => w !== waiter);
            resolve();
          }, EVENT_WAIT_MS);
        });

  return {
    async invoke(cmd, args) {
      const response = await fetchImpl('/bridge', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [KEY_HEADER]: key },
        body: JSON.stringify({ cmd, args }),
        cache: 'no-store',
      });
      if (!response.ok) throw await response.text();
      const reply = (await response.json()) as { ok: boolean; value: unknown; events?: number };
      await eventsUpTo(typeof reply.events === 'number' ? reply.events : 0);
      if (reply.ok === true) return reply.value;
      throw reply.value;
    },
    async listen(event, cb): Promise<Unsubscribe> {
      await connected;
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (e: BridgeEvent) => cb(e);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
  };
}
