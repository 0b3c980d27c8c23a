// How command calls and events travel between the page and the back end. Screens never see
// this: they use the client in client.ts. The Linux window injects a bridge object; the Windows
// host serves the page on http://127.0.0.1 and is reached over HTTP (httpTransport.ts).
import { httpTransport, pickUpKey } from './httpTransport';

/** An event as the back end delivers it to a listener. */
export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export type Unsubscribe = () => void;

export interface Transport {
  /** Resolves with the command's success value, rejects with its error value. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves once the listener is in place, with the operation that removes it. */
  listen(event: string, cb: (e: BridgeEvent) => void): Promise<Unsubscribe>;
}

/** The object the window's initialisation script defines before any page script runs. */
interface KlarixBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, cb: (e: BridgeEvent) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __KLARIX_BRIDGE__?: KlarixBridge;
  }
}

export const UNAVAILABLE = 'Klarix back end is not available';

export function bridgeTransport(bridge: KlarixBridge): Transport {
  return {
    // The bridge serialises the arguments itself; a round trip through JSON makes sure it
    // only ever sees plain data (no undefined members, no class instances).
    invoke: (cmd, args) => bridge.invoke(cmd, JSON.parse(JSON.stringify(args)) as object),
    listen: (event, cb) => bridge.listen(event, cb),
  };
}

/** Used when the page is opened outside the Klarix window: every call fails with a text. */
export function unavailableTransport(): Transport {
  return {
    invoke: () => Promise.reject(UNAVAILABLE),
    listen: () => Promise.reject(UNAVAILABLE),
  };
}

type PageWindow = Pick<Window, '__KLARIX_BRIDGE__'> &
  Partial<Pick<Window, 'location' | 'history' | 'sessionStorage'>>;

function sessionStorageOf(w: PageWindow): Storage | null {
  try {
    return w.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/** Chosen once at start-up from what the page finds around it. */
export function pickTransport(w: PageWindow | undefined = globalThis.window): Transport {
  const bridge = w?.__KLARIX_BRIDGE__;
  if (bridge && typeof bridge.invoke === 'function' && typeof bridge.listen === 'function') {
    return bridgeTransport(bridge);
  }
  if (w?.location) {
    const key = pickUpKey({
      location: w.location,
      storage: sessionStorageOf(w),
      replaceUrl: (url) => w.history?.replaceState(w.history.state, '', url),
    });
    if (key) return httpTransport(key);
  }
  return unavailableTransport();
}
