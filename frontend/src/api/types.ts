// Records exactly as the back end writes them: snake_case members, declared in wire order.
// Sizes and counts arrive as JSON integers and are held as numbers; the page never does
// arithmetic on them that would need more than double precision.

/** The error record of the asynchronous commands. */
export interface AppError {
  kind: 'not_found' | 'other';
  message: string;
}

/** Result of `app_info`. */
export interface AppInfo {
  version: string;
  platform: string;
}

/** Result of `install_info`: where this copy of Klarix runs from. */
export interface InstallInfo {
  /** The folder of the running program; "" when the system does not say. */
  folder: string;
  /** Whether that is where Klarix's package installs it. */
  packaged: boolean;
}

/** One of the largest files of a category, result of `scan_start`. */
export interface TopFile {
  path: string;
  size: number;
}

/** One category of the junk scan. */
export interface CategoryScan {
  id: string;
  name: string;
  description: string;
  group: 'system' | 'browsers' | 'apps' | 'developer';
  bytes: number;
  files: number;
  roots: string[];
  top_files: TopFile[];
  /** False when a root of the category has no Recycle Bin / Trash to take its files. */
  trash_supported: boolean;
  /** Whether the page ticks the category before the user chose. */
  selected_by_default: boolean;
  /** "trash": cleaning empties the Trash (Recycle Bin) for good. */
  kind: 'files' | 'trash';
  /** What the files take on their volume (their blocks), beside `bytes`, their lengths. */
  allocated?: number;
}

/** Result of `scan_start`; categories sorted by size, largest first. */
export interface ScanSummary {
  categories: CategoryScan[];
  total_bytes: number;
  total_files: number;
  duration_ms: number;
  /** Stopped by `scan_cancel`: the figures are those of the part walked until then. */
  cancelled: boolean;
}

/** Payload of the "scan://progress" event. */
export interface ScanProgress {
  done: number;
  total: number;
  category_id: string;
  category_name: string;
  bytes_so_far: number;
  /** Files found in the areas checked so far. */
  files_so_far: number;
  /** A category still being walked (empty once all are done). */
  walking_id: string;
  walking_name: string;
}

/** Why the skipped files of a category stayed; the counts add up to `files_skipped`. */
export interface SkipReasons {
  in_use: number;
  no_trash: number;
  denied: number;
  /** Replaced, gone, grown a second name or become a link since the scan. */
  changed: number;
}

/** One entry of the result of `clean_categories`, in the order of the ids sent. */
export interface CleanResult {
  category_id: string;
  bytes_freed: number;
  files_removed: number;
  files_skipped: number;
  skipped: SkipReasons;
  moved_to_trash: boolean;
  /** Stopped by `clean_cancel` before this category was done (or begun). */
  cancelled: boolean;
  /** Folders and entries the walk could not read, by kind of failure ("denied", "no_space",
   *  "too_many_open", "io", "name_too_long", "other"): what they hold was not looked at. */
  walk_errors?: WalkErrors;
  /** The space the removed files gave back on disk (their blocks; a file with other names
   *  nothing). `bytes_freed` is their lengths. */
  freed_on_disk?: number;
}

export type WalkErrors = Record<string, number>;

/** Payload of the "clean://progress" event: at most every 100 ms, and at each category's end. */
export interface CleanProgress {
  category_id: string;
  files_done: number;
  /** Selected so far; it grows while the category is walked and is final in its last event. */
  files_total: number;
  bytes_done: number;
  /** Of those, the space given back on disk. */
  freed_on_disk?: number;
}

/** One row of `category_files`: a file the clean removes, or a folder with the totals below it. */
export interface ListedEntry {
  path: string;
  name: string;
  is_folder: boolean;
  bytes: number;
  files: number;
  /** Milliseconds since 1970 (a folder: its newest file listed). */
  modified: number;
}

/** Result of `category_files`: one page, largest first, and the totals of the whole folder. */
export interface CategoryFiles {
  total_files: number;
  total_bytes: number;
  entries: ListedEntry[];
  /** Rows of all pages. */
  total_entries: number;
}

/** A folder the user added to clean: the category `custom:<id>`. */
export interface CustomFolder {
  /** 1 or more, unique in the list, never reused while present. */
  id: number;
  /** Absolute. */
  path: string;
  name: string;
  min_age_days: number;
  /** Whether the files of its subfolders count too, or only those directly in it. */
  subfolders: boolean;
}

/** The settings file: known members, and any others kept as they are. */
export interface Settings {
  version: number;
  keep: string[];
  unselected: string[];
  custom_folders?: CustomFolder[];
  [member: string]: unknown;
}

/** Result of `settings_get` and `settings_set`. */
export interface SettingsReply {
  settings: Settings;
  /** Said once, after an unreadable settings file was set aside. */
  notice: string | null;
}

/** Result of `restore_last_clean`. */
export interface RestoreResult {
  restored: number;
  /** The lengths of what was put back, files inside folders included. */
  bytes: number;
  already_gone: number;
  /** Original paths now taken by something else (or reached only through a folder that is not
   * the user's alone): those files stay in the Trash. */
  conflicts: string[];
  /** Entries of the record that name no file of the Trash Klarix uses: not looked at. */
  passed_over: number;
  /** The space on disk the clean had counted as freed by the files put back. */
  bytes_on_disk?: number;
}

/** One entry of the result of `fetch_apps`. */
export interface InstalledApp {
  id: string;
  name: string;
  publisher: string;
  version: string;
  install_date: string;
  estimated_size: number;
  uninstall_string: string;
}

/** Result of `uninstall_preview`: what the uninstall would take besides the application. */
export interface UninstallPreview {
  /** Every package apt would remove, the application's own among them; empty for other uninstallers. */
  packages: string[];
  /** Flatpak: the runtimes ("ID/ARCH/BRANCH") the uninstall leaves installed and used by no application. */
  unused_runtimes: string[];
}

/** One entry of the result of `scan_registry`. */
export interface RegistryIssue {
  key: string;
  name: string;
  issue_type: string;
  details: string;
  /** The entry itself: the desktop entry's file, or the registry key and value. */
  location: string;
}

/** Reply of `fix_registry_issue` when it took an entry away; null when there was none. */
export interface RegistryFix {
  location: string;
  /** Whether `restore_registry_issue` can put it back (it went to the Trash, or was saved first). */
  can_undo: boolean;
  /** Windows: the Registry Editor file the entry was saved to before it was deleted; "" elsewhere. */
  backup: string;
}

/** One entry of the result of `startup_items`. */
export interface StartupItem {
  name: string;
  command: string;
  scope: string;
  /** What `set_startup_enabled` names it by. */
  id: string;
  /** Whether it starts at the next sign-in. */
  enabled: boolean;
}

/** One program of the memory overview. */
export interface TopApp {
  name: string;
  bytes: number;
  processes: number;
}

/** Result of `memory_overview`. */
export interface MemoryOverview {
  total_bytes: number;
  used_bytes: number;
  available_bytes: number;
  top_apps: TopApp[];
}

/** One entry of the result of `find_duplicates`. */
export interface DuplicateGroup {
  hash: string;
  size: number;
  files: string[];
  /** When each file was last written (ms since 1970 UTC); modified[i] belongs to files[i]. */
  modified: number[];
  /** Whether each file lies in a folder of originals, never offered for removal (absent in an older reply). */
  original?: boolean[];
}

/** Payload of "duplicates://progress": at most every 100 ms while a search runs, and at its end. */
export interface DuplicatesProgress {
  files_seen: number;
  files_hashed: number;
  bytes_hashed: number;
  /** Files an earlier search had read, unchanged since: not read again. */
  files_remembered: number;
  /** The search is held (duplicates_pause) until resumed. */
  paused: boolean;
}

/** One entry `trash_paths` did not move, and why. */
export interface TrashFailure {
  path: string;
  reason: string;
}

/** Result of `trash_paths`. */
export interface TrashPathsResult {
  /** Entries moved; a folder counts as one. */
  moved: number;
  /** The lengths of the files moved, those inside folders included. */
  bytes: number;
  skipped: SkipReasons;
  failed: TrashFailure[];
  cancelled: boolean;
  /** Per entry moved: where it is now in a Trash folder; empty where the system does not say. */
  moved_to: string[];
}

/** Result of `system_overview`, the figures of the dashboard. */
export interface SystemOverview {
  disk_root: string;
  disk_total_bytes: number;
  /** Available to the current user. */
  disk_free_bytes: number;
  /** Total minus free, as `df` and Explorer count it. */
  disk_used_bytes: number;
  /** Free, yet kept back from the current user (the administrator's reserve, a quota). */
  disk_reserved_bytes: number;
  cpu_percent: number;
  battery_percent: number | null;
  on_battery: boolean;
}

/** Payload of the "uninstall://finished" event: an uninstaller started by `uninstall_app` ended. */
export interface UninstallFinished {
  uninstall_string: string;
  exit_code: number;
}

/** Result of `shred_check`: the file the shredder would accept, and its size. */
export interface ShredCheck {
  path: string;
  bytes: number;
}

/** What a failed call rejects with: the error record, or a text (command or bridge error). */
export type ErrorValue = AppError | string;

/** Result of `space_scan_start` (and of `space_remove`): the measured folder's totals. */
export interface SpaceSummary {
  /** Id of the root node, for `space_children`. */
  root: number;
  /** Lengths of everything below, the folder itself included. */
  bytes: number;
  /** Space taken on the volume. */
  allocated: number;
  files: number;
  folders: number;
  /** Entries met that could not be read or entered. */
  errors: number;
  cancelled: boolean;
  path: string;
  /** Read from an ncdu export, not measured here: names are shown only, paths are empty. */
  imported: boolean;
}

/** Payload of "space://progress": what the measurement found so far. */
export interface SpaceProgress {
  files: number;
  bytes: number;
  folders: number;
}

/** One child of a node, as `space_children` lists it (largest first). */
export interface SpaceChild {
  node: number;
  name: string;
  is_folder: boolean;
  bytes: number;
  allocated: number;
  files: number;
  folders: number;
  path: string;
  /** Since the last map of the same folder; "" where not known (files, deep folders, no map). */
  change: '' | 'grown' | 'shrunk' | 'same' | 'new';
  /** Space taken at the last map, where `change` is known ("new": 0). */
  before: number;
}

/** A folder of the last map that this one no longer has. */
export interface SpaceGone {
  name: string;
  before: number;
}

/** Result of `space_export`. */
export interface SpaceExport {
  path: string;
  bytes: number;
}

/** Result of `space_children`: the node itself, then its children. */
export interface SpaceListing {
  node: number;
  path: string;
  bytes: number;
  allocated: number;
  files: number;
  folders: number;
  children: SpaceChild[];
  /** Smallest children left out of the list. */
  more: number;
  /** When the map compared with was made (ms since 1970); 0 when this folder was not compared. */
  since: number;
  gone: SpaceGone[];
}

/** The settings member `automatic` (automatic cleaning), as `automatic_get` answers it. */
export interface AutoSettings {
  enabled: boolean;
  schedule: 'none' | 'daily' | 'weekly' | 'monthly';
  low_space: boolean;
  /** Exactly one of the two. */
  low_space_below: { percent: number } | { bytes: number };
  removal: 'delete' | 'trash';
  trash_expiry: boolean;
  trash_expiry_days: number;
  /** Linux without a systemd user manager: check at each login instead. */
  login_check: boolean;
}

/** Whether the schedule is in place (systemd timers, an autostart entry or a task). */
export interface ScheduleStatus {
  scheduler: 'systemd' | 'autostart' | 'task_scheduler' | 'none';
  active: boolean;
  /** No systemd user manager answered: the login check can stand in. */
  login_check_offered: boolean;
  message: string;
  written: string[];
}

/** Result of `automatic_get` and `automatic_set`. */
export interface AutomaticReply {
  settings: AutoSettings;
  schedule: ScheduleStatus;
  /** UTC times ("2026-03-01T10:00:00Z") of the last runs, or null. */
  last_scheduled: string | null;
  last_low_space: string | null;
}

/** What one clean did to one category, in the history. */
export interface HistoryCategory {
  id: string;
  name: string;
  files: number;
  bytes: number;
  to_trash: boolean;
  /** Files left, by reason ("in_use", "no_trash", "denied", "changed"). */
  skipped: Record<string, number>;
  /** The space on disk they gave back (`bytes` is their lengths). */
  bytes_on_disk?: number;
}

/** One clean of the history. */
export interface HistoryRecord {
  time: string;
  trigger: 'manual' | 'automatic' | 'picked' | 'system' | 'undo';
  /** Automatic runs: "scheduled", "low_space" or "requested". */
  reason: string;
  categories: HistoryCategory[];
  files: number;
  bytes: number;
  skipped: number;
  cancelled: boolean;
  error: string | null;
  /** The space on disk the record's files gave back. */
  bytes_on_disk?: number;
}

export interface MonthTotal {
  month: string;
  runs: number;
  files: number;
  bytes: number;
}

/** Result of `clean_history`: the latest cleans, newest first, and the totals per month. */
export interface CleanHistory {
  records: HistoryRecord[];
  months: MonthTotal[];
  runs: number;
  files: number;
  bytes: number;
  /** Older cleans not listed. */
  more: number;
  tally: HistoryTally;
}

/** Of all time, from every record of the history: deleted for good, moved to the Trash, and of
 *  the latter what undos put back. */
export interface HistoryTally {
  deleted_files: number;
  deleted_bytes: number;
  trashed_files: number;
  trashed_bytes: number;
  restored_files: number;
  restored_bytes: number;
}

/** One system item as `system_scan` measures it (src/system/system_files.hpp, ItemScan). */
export interface SystemItemScan {
  id: string;
  name: string;
  description: string;
  /** What cleaning it takes away that the user might miss. */
  takes_away: string;
  selected_by_default: boolean;
  /** False: "not available on this system" (its tool is missing or only a stand-in). */
  available: boolean;
  by_tool: boolean;
  /** "needs_access": readable only with the administrator's permission; "unknown": only its tool knows. */
  size: 'measured' | 'needs_access' | 'unknown';
  bytes: number;
  files: number;
  /** Where the figure comes from when it is an estimate. */
  note: string;
}

/** What cleaning one system item did (ItemClean). */
export interface SystemItemClean {
  id: string;
  available: boolean;
  bytes_freed: number;
  files_removed: number;
  files_skipped: number;
  skipped: { in_use: number; denied: number; changed: number };
  errors: string[];
}

/** The reply of `system_scan` and `system_clean`. */
export interface SystemAnswer<T> {
  /** "done", or why nothing was done (the administrator's permission not given, refused, failed). */
  outcome: 'done' | 'cancelled' | 'refused' | 'failed';
  message: string;
  items: T[];
}

/** "system://progress": an item the elevated program has finished. */
export interface SystemProgress {
  done: number;
  total: number;
  item: SystemItemScan | SystemItemClean;
}

/** A link that leads nowhere, from `find_other`. */
export interface BrokenLink {
  path: string;
  /** What the link holds, as text; empty where the system does not say. */
  target: string;
}

/** Result of `find_other`: the other finds of a folder tree, each list in path order. */
export interface OtherFinds {
  /** Folders holding nothing at any depth, each at its topmost. */
  empty_folders: string[];
  empty_files: string[];
  broken_links: BrokenLink[];
  /** Folders that could not be read (neither they nor the folders holding them count as empty). */
  unreadable: number;
  /** Finds past the listing limit of each kind: counted, not listed. */
  not_listed: number;
}

/** One entry of the result of `clone_offers`, for one set of paths. */
export interface CloneOffer {
  /** Every path a regular file on one file system that can share data between files. */
  clone: boolean;
  /** Why not, in words; empty when offered. */
  reason: string;
  /** Which file each path is now, in the set's order; `replace_copies` takes a copy's back. */
  ids: string[];
}

/** A copy as `replace_copies` takes it: as the search listed it, with its id from `clone_offers`. */
export interface ListedCopy {
  path: string;
  size: number;
  modified: number;
  id: string;
}

/** One copy `replace_copies` left as it was, and why. */
export interface ReplaceFailure {
  path: string;
  reason: string;
}

/** Result of `replace_copies`. */
export interface ReplaceResult {
  replaced: number;
  /** The lengths of the copies replaced. */
  bytes: number;
  /** The growth of the free space of the file systems touched, measured before and after. */
  freed: number;
  failed: ReplaceFailure[];
}
