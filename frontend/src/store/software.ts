// Installed applications with their uninstalls, and the registry (on Linux: desktop entry)
// check, held above the screens. An uninstall is shown as done only once the uninstaller has
// ended and the application is no longer listed.
import { signal } from '@preact/signals';
import type { BackendClient } from '../api/client';
import type { InstalledApp, RegistryIssue, UninstallFinished } from '../api/types';
import type { Unsubscribe } from '../api/transport';
import { errorText } from '../lib/format';
import type { Dialogs } from './dialogs';

export interface AppsState {
  apps: InstalledApp[];
  loading: boolean;
  /** A listing has answered at least once. */
  loaded: boolean;
}

/** What a card shows about its uninstall: running, or the uninstaller closed without removing. */
export type UninstallState = { kind: 'running'; uninstallString: string } | { kind: 'still-installed' };

/** The last entry taken away, shown with its Undo until the next one or the Undo itself. */
export interface RemovedEntry {
  issue: RegistryIssue;
  location: string;
  canUndo: boolean;
  /** The file a registry entry was saved to before it went; "" when it went to the Trash. */
  backup: string;
  /** Set when Undo failed: why the entry stayed where it is. */
  undoError: string | null;
}

export interface RegistryState {
  issues: RegistryIssue[];
  scanning: boolean;
  /** A scan has answered (with a list or an error). */
  scanned: boolean;
  error: string | null;
  removed: RemovedEntry | null;
}

type SoftwareClient = Pick<
  BackendClient,
  'fetchApps' | 'uninstallPreview' | 'uninstallApp' | 'onUninstallFinished' | 'scanRegistry' | 'fixRegistryIssue' | 'restoreRegistryIssue'
>;

export const stillInstalledText = (name: string) => `The uninstaller closed; ${name} is still installed.`;

/**
 * The question before an uninstall: every package that goes besides the application's own is
 * named, since the package manager removes what depends on it too; so is every runtime a Flatpak
 * uninstall leaves behind unused, which stays installed.
 */
export function uninstallQuestion(app: Pick<InstalledApp, 'name' | 'id'>, packages: string[], unusedRuntimes: string[] = []): string {
  const others = packages.filter((p) => p !== app.id && p.split(':')[0] !== app.id);
  let question = `Are you sure you want to uninstall ${app.name}?`;
  if (others.length > 0) question += ` This also removes: ${others.join(', ')}.`;
  if (unusedRuntimes.length === 1) question += ` This runtime stays installed, though no other application uses it: ${unusedRuntimes[0]}.`;
  if (unusedRuntimes.length > 1) question += ` These runtimes stay installed, though no other application uses them: ${unusedRuntimes.join(', ')}.`;
  return question;
}

export function createSoftware(client: SoftwareClient, dialogs: Pick<Dialogs, 'confirm' | 'alert'>) {
  const apps = signal<AppsState>({ apps: [], loading: false, loaded: false });
  /** App id -> its uninstall. */
  const uninstalls = signal<Record<string, UninstallState>>({});
  const registry = signal<RegistryState>({ issues: [], scanning: false, scanned: false, error: null, removed: null });
  let listening: Promise<Unsubscribe> | null = null;
  let listGeneration = 0;

  async function loadApps(): Promise<InstalledApp[] | null> {
    const mine = ++listGeneration;
    apps.value = { ...apps.value, loading: true };
    try {
      const list = await client.fetchApps();
      if (mine === listGeneration) apps.value = { apps: list, loading: false, loaded: true };
      return list;
    } catch {
      // A failed listing shows an empty grid and a count of 0; there is nothing to retry.
      if (mine === listGeneration) apps.value = { apps: [], loading: false, loaded: true };
      return null;
    }
  }

  const setUninstall = (id: string, state: UninstallState | null) => {
    const next = { ...uninstalls.value };
    if (state) next[id] = state;
    else delete next[id];
    uninstalls.value = next;
  };

  async function finished(event: UninstallFinished): Promise<void> {
    const waiting = Object.entries(uninstalls.value).filter(
      ([, u]) => u.kind === 'running' && u.uninstallString === event.uninstall_string,
    );
    if (waiting.length === 0) return;
    // The uninstaller's exit code says little (some hand over to another process and exit at
    // once); whether the application is still listed is what counts.
    const list = await loadApps();
    for (const [id] of waiting) {
      const listed = list === null || list.some((a) => a.id === id);
      setUninstall(id, listed ? { kind: 'still-installed' } : null);
    }
  }

  function listen(): Promise<Unsubscribe> {
    listening ??= client.onUninstallFinished((e) => void finished(e)).catch((error) => {
      listening = null;
      throw error;
    });
    return listening;
  }

  async function uninstall(app: InstalledApp): Promise<void> {
    if (uninstalls.value[app.id]?.kind === 'running') return;
    let packages: string[];
    let unusedRuntimes: string[];
    try {
      const preview = await client.uninstallPreview(app.uninstall_string, app.id);
      packages = preview.packages;
      unusedRuntimes = preview.unused_runtimes;
    } catch (e) {
      await dialogs.alert(`Failed to uninstall: ${errorText(e)}`);
      return;
    }
    if (!(await dialogs.confirm(uninstallQuestion(app, packages, unusedRuntimes), { confirmLabel: 'Uninstall', danger: true }))) return;
    try {
      // Listening first, so that an uninstaller that ends at once is not missed.
      await listen();
      setUninstall(app.id, { kind: 'running', uninstallString: app.uninstall_string });
      await client.uninstallApp(app.uninstall_string, packages.length > 0 ? packages : undefined, app.id);
    } catch (e) {
      setUninstall(app.id, null);
      await dialogs.alert(`Failed to uninstall: ${errorText(e)}`);
    }
  }

  let scanGeneration = 0;
  async function scanRegistry(): Promise<void> {
    const mine = ++scanGeneration;
    registry.value = { ...registry.value, scanning: true };
    try {
      const issues = await client.scanRegistry();
      if (mine === scanGeneration) registry.value = { ...registry.value, issues, scanning: false, scanned: true, error: null };
    } catch (e) {
      // A failed check is an error, never a clean result.
      if (mine === scanGeneration) registry.value = { ...registry.value, issues: [], scanning: false, scanned: true, error: errorText(e) };
    }
  }

  async function fixIssue(issue: RegistryIssue, failedPrefix: string): Promise<void> {
    try {
      const fix = await client.fixRegistryIssue(issue.key);
      const removed: RemovedEntry | null = fix
        ? { issue, location: fix.location, canUndo: fix.can_undo, backup: fix.backup, undoError: null }
        : registry.value.removed;
      registry.value = { ...registry.value, removed, issues: registry.value.issues.filter((i) => i.key !== issue.key) };
    } catch (e) {
      await dialogs.alert(`${failedPrefix}${errorText(e)}`);
    }
  }

  /** Puts the last removed entry back and lists it again where it was. */
  async function undoFix(): Promise<void> {
    const removed = registry.value.removed;
    if (!removed?.canUndo) return;
    try {
      await client.restoreRegistryIssue(removed.issue.key);
      const issues = registry.value.issues.some((i) => i.key === removed.issue.key)
        ? registry.value.issues
        : [...registry.value.issues, removed.issue].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
      registry.value = { ...registry.value, issues, removed: null };
    } catch (e) {
      registry.value = { ...registry.value, removed: { ...removed, undoError: errorText(e) } };
    }
  }

  return { apps, uninstalls, registry, loadApps, uninstall, scanRegistry, fixIssue, undoFix };
}

export type Software = ReturnType<typeof createSoftware>;
