// The backend client: one generic call and one function per command. Argument keys are
// camelCase, as the command table declares them.
import { pickTransport, type Transport, type Unsubscribe } from './transport';
import type {
  AppInfo,
  InstallInfo,
  AutomaticReply,
  AutoSettings,
  CleanHistory,
  CategoryFiles,
  CleanProgress,
  CleanResult,
  DuplicateGroup,
  DuplicatesProgress,
  InstalledApp,
  MemoryOverview,
  RegistryFix,
  RegistryIssue,
  RestoreResult,
  ScanProgress,
  Settings,
  SettingsReply,
  ScanSummary,
  ShredCheck,
  SpaceChild,
  SpaceExport,
  SpaceListing,
  SpaceProgress,
  SpaceSummary,
  StartupItem,
  SystemAnswer,
  SystemItemClean,
  SystemItemScan,
  SystemOverview,
  SystemProgress,
  TrashPathsResult,
  OtherFinds,
  CloneOffer,
  ListedCopy,
  ReplaceResult,
  UninstallFinished,
  UninstallPreview,
} from './types';

export function createClient(transport: Transport) {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
    transport.invoke(cmd, args) as Promise<T>;

  return {
    call,
    /** `ids`: only these categories (measured again after an undo); none: every one. */
    scan: (ids?: string[]) => call<ScanSummary>('scan_start', ids === undefined ? {} : { ids }),
    /** Resolves once the listener is registered; call `scan` only after that. */
    onScanProgress: (cb: (p: ScanProgress) => void): Promise<Unsubscribe> =>
      transport.listen('scan://progress', (e) => cb(e.payload as ScanProgress)),
    scanCancel: () => call<null>('scan_cancel'),
    /** `exclude`: files and folders left out of this clean only. */
    clean: (ids: string[], useTrash: boolean, exclude: string[] = []) =>
      call<CleanResult[]>('clean_categories', exclude.length > 0 ? { ids, useTrash, exclude } : { ids, useTrash }),
    onCleanProgress: (cb: (p: CleanProgress) => void): Promise<Unsubscribe> =>
      transport.listen('clean://progress', (e) => cb(e.payload as CleanProgress)),
    cleanCancel: () => call<null>('clean_cancel'),
    restoreLastClean: () => call<RestoreResult>('restore_last_clean'),
    categoryFiles: (id: string, folder: string, offset: number, limit: number) =>
      call<CategoryFiles>('category_files', { id, folder, offset, limit }),
    settingsGet: () => call<SettingsReply>('settings_get'),
    settingsSet: (settings: Settings) => call<SettingsReply>('settings_set', { settings }),
    memory: () => call<MemoryOverview>('memory_overview'),
    startupItems: () => call<StartupItem[]>('startup_items'),
    /** Takes effect at the next sign-in; replies with the startup list as it now stands. */
    setStartupEnabled: (id: string, enabled: boolean) => call<StartupItem[]>('set_startup_enabled', { id, enabled }),
    fetchApps: () => call<InstalledApp[]>('fetch_apps'),
    /**
     * Every package a removal would take, the application's own among them; empty where the
     * uninstaller says nothing beforehand. `id`: the listed application the string is that of.
     */
    uninstallPreview: (uninstallString: string, id?: string) =>
      call<UninstallPreview>('uninstall_preview', id === undefined ? { uninstallString } : { uninstallString, id }),
    /**
     * Runs only a listed application's own uninstall string. `packages`: the set the person was
     * shown; a package removal runs only while it is still that set.
     */
    uninstallApp: (uninstallString: string, packages?: string[], id?: string) =>
      call<null>('uninstall_app', {
        uninstallString,
        ...(packages === undefined ? {} : { packages }),
        ...(id === undefined ? {} : { id }),
      }),
    /** Resolves once the listener is registered; "uninstall://finished" comes when an uninstaller ends. */
    onUninstallFinished: (cb: (e: UninstallFinished) => void): Promise<Unsubscribe> =>
      transport.listen('uninstall://finished', (e) => cb(e.payload as UninstallFinished)),
    scanRegistry: () => call<RegistryIssue[]>('scan_registry'),
    fixRegistryIssue: (keyPath: string) => call<RegistryFix | null>('fix_registry_issue', { keyPath }),
    /** Puts back the entry the last fix of that key moved to the Trash. */
    restoreRegistryIssue: (keyPath: string) => call<null>('restore_registry_issue', { keyPath }),
    /** Caches and the Trash below `dir` are searched only with `includeCaches`. */
    findDuplicates: (dir: string, includeCaches = false, originals?: string[]) =>
      call<DuplicateGroup[]>('find_duplicates', {
        dir,
        ...(includeCaches ? { includeCaches } : {}),
        ...(originals !== undefined ? { originals } : {}),
      }),
    /** Holds the running search where it is, or lets it go on. */
    duplicatesPause: () => call<null>('duplicates_pause'),
    duplicatesResume: () => call<null>('duplicates_resume'),
    /** The folders of originals last used in a search of `dir`. */
    duplicatesOriginals: (dir: string) => call<string[]>('duplicates_originals', { dir }),
    /** Resolves once the listener is registered; call `findDuplicates` only after that. */
    onDuplicatesProgress: (cb: (p: DuplicatesProgress) => void): Promise<Unsubscribe> =>
      transport.listen('duplicates://progress', (e) => cb(e.payload as DuplicatesProgress)),
    duplicatesCancel: () => call<null>('duplicates_cancel'),
    /**
     * Moves files and folders to the Trash / Recycle Bin. `keepOneOf`: sets of which one path
     * must stay; the back end refuses the whole call when one would go entirely.
     */
    trashPaths: (paths: string[], keepOneOf?: string[][]) =>
      call<TrashPathsResult>('trash_paths', keepOneOf === undefined ? { paths } : { paths, keepOneOf }),
    /** Moves files, folders and links (each link itself, never what it points at) to the Trash. */
    trashWithLinks: (paths: string[]) => call<TrashPathsResult>('trash_paths', { paths, links: true }),
    /** Empty folders, empty files and broken links below `dir`; stopped by `duplicatesCancel`. */
    findOther: (dir: string, includeCaches = false) =>
      call<OtherFinds>('find_other', includeCaches ? { dir, includeCaches } : { dir }),
    /** Per set of paths, whether its copies can become clones of one file, and each file's id. */
    cloneOffers: (sets: string[][]) => call<CloneOffer[]>('clone_offers', { sets }),
    /** Each copy becomes a clone of (or, with 'hard_link', a second name of) its set's kept file. */
    replaceCopies: (sets: { kept: string; copies: ListedCopy[] }[], how: 'clone' | 'hard_link') =>
      call<ReplaceResult>('replace_copies', { sets, how }),
    /** Shows a folder, or a file in its folder, in the system's file manager. */
    openPath: (path: string) => call<null>('open_path', { path }),
    /** The system's own file dialog; null when the user cancelled it. */
    choosePath: (kind: 'folder' | 'file' | 'save', title: string) => call<string | null>('choose_path', { kind, title }),
    /** A small picture of an image file, as a data URL. */
    thumbnail: (path: string, size: number) => call<string>('thumbnail', { path, size }),
    shredFile: (path: string) => call<number>('shred_file', { path }),
    /** The shredder's own checks without touching the file: its size, or shred_file's error. */
    shredCheck: (path: string) => call<ShredCheck>('shred_check', { path }),
    /** Measures a folder into the one tree the back end holds; resolves when done (or stopped). */
    spaceScanStart: (path: string) => call<SpaceSummary>('space_scan_start', { path }),
    /** Resolves once the listener is registered; call `spaceScanStart` only after that. */
    onSpaceProgress: (cb: (p: SpaceProgress) => void): Promise<Unsubscribe> =>
      transport.listen('space://progress', (e) => cb(e.payload as SpaceProgress)),
    spaceCancel: () => call<null>('space_cancel'),
    spaceChildren: (node: number) => call<SpaceListing>('space_children', { node }),
    /** After a node was moved away: the tree forgets it and answers the new totals. */
    /** `to`: where the move put it, so that a Trash inside the measured folder keeps it. */
    spaceRemove: (node: number, to?: string) => call<SpaceSummary>('space_remove', to ? { node, to } : { node }),
    /** After an undo put the node's files back: counted where it was again. */
    spacePutBack: (node: number) => call<SpaceSummary>('space_put_back', { node }),
    /** The largest files anywhere below a folder of the map, largest first. */
    spaceLargest: (node: number) => call<SpaceChild[]>('space_largest', { node }),
    /** Writes the map as an ncdu JSON export to `path`. */
    spaceExport: (path: string) => call<SpaceExport>('space_export', { path }),
    /** Opens an ncdu JSON export as the map (shown only: its items cannot be acted on). */
    spaceImport: (path: string) => call<SpaceSummary>('space_import', { path }),
    /** The system's own junk, measured as the user (`elevated`: through the administrator's step). */
    systemScan: (elevated = false) =>
      call<SystemAnswer<SystemItemScan>>('system_scan', elevated ? { elevated } : {}),
    /** Cleans system items through the administrator's step; never part of `clean`. */
    systemClean: (ids: string[]) => call<SystemAnswer<SystemItemClean>>('system_clean', { ids }),
    /** Resolves once the listener is registered; one event per item the elevated program finished. */
    onSystemProgress: (cb: (p: SystemProgress) => void): Promise<Unsubscribe> =>
      transport.listen('system://progress', (e) => cb(e.payload as SystemProgress)),
    appInfo: () => call<AppInfo>('app_info'),
    installInfo: () => call<InstallInfo>('install_info'),
    /** The cleans so far, newest first, with the space freed per month. */
    cleanHistory: (limit?: number) => call<CleanHistory>('clean_history', limit === undefined ? {} : { limit }),
    automaticGet: () => call<AutomaticReply>('automatic_get'),
    /** Saves the section and puts the schedule in place (or removes it). */
    automaticSet: (automatic: AutoSettings) => call<AutomaticReply>('automatic_set', { automatic }),
    systemOverview: () => call<SystemOverview>('system_overview'),
  };
}

export type BackendClient = ReturnType<typeof createClient>;

// The window's initialisation script defines the bridge before this module runs.
export const backend: BackendClient = createClient(pickTransport());
