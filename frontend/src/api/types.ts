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
  /** Whether the page ticks the category before the user chose. */
  selected_by_default: boolean;
  /** "trash": cleaning empties the Trash (Recycle Bin) for good. */
  kind: 'files' | 'trash';
}

/** Result of `scan_start`; categories sorted by size, largest first. */
export interface ScanSummary {
  categories: CategoryScan[];
  total_bytes: number;
  total_files: number;
  duration_ms: number;
}

/** Payload of the "scan://progress" event. */
export interface ScanProgress {
  done: number;
  total: number;
  category_id: string;
  category_name: string;
  bytes_so_far: number;
}

/** One entry of the result of `clean_categories`, in the order of the ids sent. */
export interface CleanResult {
  category_id: string;
  bytes_freed: number;
  files_removed: number;
  files_skipped: number;
  moved_to_trash: boolean;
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

/** One entry of the result of `scan_registry`. */
export interface RegistryIssue {
  key: string;
  name: string;
  issue_type: string;
  details: string;
}

/** One entry of the result of `startup_items`. */
export interface StartupItem {
  name: string;
  command: string;
  scope: string;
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
}

/** Result of `system_overview`, the figures of the dashboard. */
export interface SystemOverview {
  disk_root: string;
  disk_total_bytes: number;
  disk_free_bytes: number;
  cpu_percent: number;
  battery_percent: number | null;
  on_battery: boolean;
}

/** What a failed call rejects with: the error record, or a text (command or bridge error). */
export type ErrorValue = AppError | string;
