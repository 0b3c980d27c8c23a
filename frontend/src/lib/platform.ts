// Wording that depends on the host system.

/** "Trash" on Linux, "Recycle Bin" on Windows. Before the back end has said which platform it
 *  runs on, the browser's own description decides. */
export function trashName(platform: string | undefined, userAgent: string = globalThis.navigator?.userAgent ?? ''): string {
  if (platform === 'windows') return 'Recycle Bin';
  if (platform !== undefined) return 'Trash';
  return /Windows/.test(userAgent) ? 'Recycle Bin' : 'Trash';
}
