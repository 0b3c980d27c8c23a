// The application store: every long operation (scan, clean, duplicate search, shred, registry
// scan, uninstall) and its last outcome lives here, above the screens, so that leaving a screen
// never loses one. Screens read the signals and call the actions; they hold only what belongs
// to their own drawing. New operations add a module beside these and one line below.
import { signal } from '@preact/signals';
import { backend, type BackendClient } from '../api/client';
import type { AppInfo } from '../api/types';
import { readLastScan } from '../lib/lastScan';
import { trashName } from '../lib/platform';
import { createCleaner, storageEffects, type CleanerEffects } from './cleaner';
import { createDialogs } from './dialogs';
import { createReview } from './review';
import { createSettings } from './settings';
import { createSoftware } from './software';
import { createSpace } from './space';
import { createSystemFiles } from './system';
import { createClones } from './clones';
import { createOtherFinds } from './otherFinds';
import { createDuplicates, createShredder } from './utilities';

export function createAppStore(client: BackendClient, effects: CleanerEffects = storageEffects, lastScanAt: number | null = null) {
  const dialogs = createDialogs();
  /** From app_info; null until it answers (or when it fails). */
  const appInfo = signal<AppInfo | null>(null);
  const settings = createSettings(client, dialogs);
  const bin = () => trashName(appInfo.value?.platform);
  const cleaner = createCleaner(client, settings, dialogs, effects, bin);
  cleaner.lastScanAt.value = lastScanAt;
  return {
    appInfo,
    dialogs,
    settings,
    cleaner,
    review: createReview(client),
    duplicates: createDuplicates(client, dialogs, bin),
    clones: createClones(client, dialogs),
    otherFinds: createOtherFinds(client, dialogs, bin),
    shredder: createShredder(client, dialogs),
    software: createSoftware(client, dialogs),
    space: createSpace(client, dialogs, bin),
    system: createSystemFiles(client, dialogs),
  };
}

export type AppStore = ReturnType<typeof createAppStore>;

export const store: AppStore = createAppStore(backend, storageEffects, readLastScan()?.at ?? null);
