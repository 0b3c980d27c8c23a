// Replacing ticked duplicate copies by clones of (or hard links to) the copy that stays: the
// back end's offers for the sets shown, and the replacement's outcome, above the screens.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { CloneOffer, DuplicateGroup } from '../api/types';
import { sharingRequests } from '../lib/clones';
import { errorText, formatBytes, plural } from '../lib/format';
import type { Dialogs } from './dialogs';

export interface ClonesState {
  /** The sets the offers belong to (the search's array), or null before any. */
  offeredFor: DuplicateGroup[] | null;
  offers: Map<string, CloneOffer>;
  replacing: boolean;
  notice: string;
}

export const initialClones: ClonesState = { offeredFor: null, offers: new Map(), replacing: false, notice: '' };

/** The warning a hard link needs before it is made. */
export const HARD_LINK_WARNING =
  'A hard link makes the copies one file under several names: editing any of them changes all of them, and they share one set of permissions and times. Replace the selected copies with hard links to the copy that stays?';

type Client = Pick<BackendClient, 'cloneOffers' | 'replaceCopies'>;

export function createClones(client: Client, dialogs: Pick<Dialogs, 'alert' | 'confirm'>) {
  const state = signal(initialClones);
  const patch = (p: Partial<ClonesState>) => (state.value = { ...state.value, ...p });

  /** Asks the back end once per search outcome which sets can take clones. */
  async function check(groups: DuplicateGroup[], again = false): Promise<void> {
    if (state.value.offeredFor === groups && !again) return;
    patch({ offeredFor: groups, offers: again ? state.value.offers : new Map(), notice: again ? state.value.notice : '' });
    if (groups.length === 0) return;
    try {
      const answers = await client.cloneOffers(groups.map((g) => g.files));
      if (state.value.offeredFor !== groups) return;
      patch({ offers: new Map(groups.map((g, i) => [g.hash, answers[i]])) });
    } catch {
      // Without offers the page offers no clones; the Trash stays.
    }
  }

  /** Returns the paths replaced, for the caller to untick. */
  async function replace(groups: DuplicateGroup[], selected: ReadonlySet<string>, how: 'clone' | 'hard_link'): Promise<string[]> {
    if (state.value.replacing) return [];
    const sets = sharingRequests(groups, selected, state.value.offers);
    if (sets.length === 0) return [];
    const count = sets.reduce((n, s) => n + s.copies.length, 0);
    const agreed =
      how === 'hard_link'
        ? await dialogs.confirm(HARD_LINK_WARNING, { confirmLabel: 'Replace with hard links', danger: true })
        : await dialogs.confirm(
            `Replace ${plural(count, 'selected copy', 'selected copies')} with clones of the copy that stays? Every file keeps its name and bytes; each copy only stops taking space of its own until it is changed.`,
            { confirmLabel: 'Replace with clones' },
          );
    if (!agreed || state.value.replacing) return [];
    patch({ replacing: true, notice: '' });
    try {
      const result = await client.replaceCopies(sets, how);
      const stayed =
        result.failed.length === 0 ? '' : ` ${result.failed.length} stayed as they were: ${result.failed.map((f) => `${f.path} (${f.reason})`).join('; ')}`;
      const what = how === 'clone' ? 'clones' : 'hard links';
      patch({
        replacing: false,
        notice: `Replaced ${plural(result.replaced, 'copy', 'copies')} with ${what}: ${formatBytes(result.freed)} freed on the disk.${stayed}`,
      });
      const failed = new Set(result.failed.map((f) => f.path));
      // A replaced copy is another file now: its id is asked for again before any next step.
      await check(groups, true);
      return sets.flatMap((s) => s.copies.map((c) => c.path)).filter((p) => !failed.has(p));
    } catch (e) {
      patch({ replacing: false });
      await dialogs.alert(`Nothing was replaced: ${errorText(e)}`);
      return [];
    }
  }

  return { state, check, replace };
}
