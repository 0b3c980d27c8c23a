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

/**
 * The privacy page's words about the system's own settings, which Klarix leaves as they are: it
 * names where they are changed, and changes none of them.
 */
export function privacyWords(platform: Platform) {
  return platform === 'windows'
    ? {
        systemTitle: 'Diagnostic data and activity history',
        systemText:
          'Windows decides what it sends to Microsoft and what it keeps of your activity. Klarix does not read or change those settings: they are in Settings > Privacy & security > Diagnostics & feedback, and Activity history.',
        shredderNote: 'On an SSD the drive may keep older copies of the data where no program can overwrite them.',
      }
    : {
        systemTitle: 'Recent files and usage history',
        systemText:
          'The desktop keeps a list of recently used files and may keep usage history. Klarix does not read or change those settings: in GNOME they are in Settings > Privacy > File History & Trash.',
        shredderNote: 'On an SSD, or a file system that copies on write, the drive may keep older copies where no program can overwrite them.',
      };
}

/** How this copy of Klarix is removed: through the package when the package put it there. */
export function uninstallText(platform: Platform, packaged: boolean): string {
  if (platform === 'windows')
    return packaged
      ? 'Settings > Apps > Installed apps, then Klarix > Uninstall. Your settings and history stay in your user folder until you delete them.'
      : 'This copy was not installed by the Klarix installer: close it and delete its folder.';
  return packaged
    ? 'With your software manager, or in a terminal: sudo apt remove klarix. Your settings and history stay in your home folder until you delete them.'
    : 'This copy was not installed from the Klarix package: close it and delete its folder.';
}

/** What the startup list is, and where the system's own tool turns an item off. */
export function startupText(platform: Platform): string {
  return platform === 'windows'
    ? 'Apps that start when you sign in. Fewer of them means a quicker sign-in and more free memory. Turn one off with its switch here, as in Settings > Apps > Startup; it stays off from your next sign-in.'
    : 'Apps that start when you log in. Fewer of them means a quicker login and more free memory. Turn one off with its switch here, as in Startup Applications (GNOME Tweaks); it stays off from your next login, for you only.';
}
