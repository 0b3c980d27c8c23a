// The settings file as the page uses it: the categories the user unticked and the paths they
// keep. Every change reads the file afresh and writes the whole object back, so members this
// page does not know (written by a later version, or by the command-line tool meanwhile) stay
// as they are; changes are written one after the other, never over each other.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { Settings, SettingsReply } from '../api/types';
import { errorText } from '../lib/format';
import type { Dialogs } from './dialogs';

type SettingsClient = Pick<BackendClient, 'settingsGet' | 'settingsSet'>;

const withMember = (list: readonly string[], item: string, present: boolean): string[] =>
  present ? (list.includes(item) ? [...list] : [...list, item]) : list.filter((x) => x !== item);

export function createSettings(client: SettingsClient, dialogs: Pick<Dialogs, 'alert'>) {
  /** The settings as last read or written; null before the first answer. */
  const current = signal<Settings | null>(null);
  /** Why the last read or write failed, for the settings page. */
  const error = signal<string | null>(null);
  let queue: Promise<unknown> = Promise.resolve();

  // The back end says once that it set an unreadable file aside; the user hears it once.
  function take(reply: SettingsReply): Settings {
    current.value = reply.settings;
    error.value = null;
    if (reply.notice) void dialogs.alert(reply.notice);
    return reply.settings;
  }

  /** One after the other, in the order asked; a failure does not stop the ones after it. */
  function serial<T>(work: () => Promise<T>): Promise<T> {
    const run = queue.then(work, work);
    queue = run.catch(() => undefined);
    return run;
  }

  async function load(): Promise<Settings | null> {
    try {
      return await serial(async () => take(await client.settingsGet()));
    } catch (e) {
      error.value = errorText(e);
      return null;
    }
  }

  async function update(change: (s: Settings) => Settings): Promise<Settings | null> {
    try {
      return await serial(async () => {
        // A notice in this reply is said too: reading it is what lets cleans run again.
        const fresh = take(await client.settingsGet());
        return take(await client.settingsSet(change(fresh)));
      });
    } catch (e) {
      error.value = errorText(e);
      return null;
    }
  }

  return {
    current,
    error,
    load,
    update,
    /** Remembers a category's tick for every later scan. */
    setTicked: (id: string, ticked: boolean) =>
      update((s) => ({ ...s, unselected: withMember(s.unselected ?? [], id, !ticked) })),
    keep: (path: string) => update((s) => ({ ...s, keep: withMember(s.keep ?? [], path, true) })),
    unkeep: (path: string) => update((s) => ({ ...s, keep: withMember(s.keep ?? [], path, false) })),
  };
}

export type SettingsStore = ReturnType<typeof createSettings>;
