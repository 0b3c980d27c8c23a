// Wording that depends on the host system. Before the back end has said which platform it runs
// on, the browser's own description decides.

export type Platform = 'windows' | 'linux';

export function platformOf(platform: string | undefined, userAgent: string = globalThis.navigator?.userAgent ?? ''): Platform {
  if (platform === 'windows') return 'windows';
  if (platform !== undefined) return 'linux';
  return /Windows/.test(userAgent) ? 'windows' : 'linux';
}

/** "Trash" on Linux, "Recycle Bin" on Windows. */
export function trashName(platform: string | undefined, userAgent?: string): string {
  return platformOf(platform, userAgent) === 'windows' ? 'Recycle Bin' : 'Trash';
}

/** Example paths in the fields, in the form the platform's paths take. */
export function placeholders(platform: Platform) {
  return platform === 'windows'
    ? {
        duplicates: 'e.g. C:\\Users\\Tavrin\\Pictures or C:\\Users\\Tavrin\\Downloads',
        shredder: 'Enter full path (e.g. C:\\Users\\Username\\Documents\\confidential.pdf)',
      }
    : {
        duplicates: 'e.g. /home/tavrin/Pictures or ~/Downloads',
        shredder: 'Enter full path (e.g. /home/username/Documents/confidential.pdf)',
      };
}

/**
 * The registry repair view's words. Windows keeps the registry's own; on Linux the same checks
 * read desktop entries, so the texts name those and never Windows.
 */
export function registryWords(platform: Platform) {
  return platform === 'windows'
    ? {
        tab: 'Software & Registry',
        title: 'Software Uninstall & Registry Repair',
        subtitle: 'Uninstall software cleanly and repair broken Windows Registry paths and orphaned entries.',
        modeLabel: 'Registry Repair',
        appsLoading: 'Scanning Windows Registry for installed applications…',
        scanning: 'Scanning Windows Registry for broken paths and orphans…',
        cleanTitle: 'Registry is Clean & Optimized',
        cleanText: 'No broken App Paths or orphaned startup keys found in the registry.',
        rescan: 'Rescan Registry',
        fix: 'Clean Registry',
        fixFailed: 'Failed to clean registry issue: ',
      }
    : {
        tab: 'Software & Desktop Entries',
        title: 'Software Uninstall & Broken Entries',
        subtitle: 'Uninstall software cleanly and repair broken desktop entries and orphaned autostart entries.',
        modeLabel: 'Broken Entries',
        appsLoading: 'Reading installed packages for desktop applications…',
        scanning: 'Checking desktop entries for missing programs…',
        cleanTitle: 'No broken desktop entries',
        cleanText: 'No desktop entries or autostart entries point at a missing program.',
        rescan: 'Check Again',
        fix: 'Remove Entry',
        fixFailed: 'Failed to remove the desktop entry: ',
      };
}
