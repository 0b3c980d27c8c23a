// The "System files" group: what the page says about the system's own junk, which only the
// administrator may remove. Pure helpers; the flow lives in store/system.ts.
import type { SystemItemClean, SystemItemScan } from '../api/types';
import { formatBytes, formatCount } from './format';

export const NEEDS_ACCESS_TEXT = 'Size known after you allow access';
export const UNKNOWN_SIZE_TEXT = 'Size known after cleaning';
export const NOT_AVAILABLE_TEXT = 'Not available on this system';

/** The size column of an item. */
export function sizeText(item: SystemItemScan): string {
  if (item.size === 'needs_access') return NEEDS_ACCESS_TEXT;
  if (item.size === 'unknown') return UNKNOWN_SIZE_TEXT;
  const size = formatBytes(item.bytes);
  return item.note ? `${size} (${item.note})` : size;
}

/** Items that can be offered: their tool is really there. */
export const offeredItems = (items: SystemItemScan[]) => items.filter((i) => i.available);

/** Items that are not: only named, never ticked. */
export const unavailableItems = (items: SystemItemScan[]) => items.filter((i) => !i.available);

/** The ticks before the user chose: each offered item's default. */
export function defaultSelection(items: SystemItemScan[]): Record<string, boolean> {
  return Object.fromEntries(offeredItems(items).map((i) => [i.id, i.selected_by_default]));
}

/** The ticked items that are offered, in the page's order. */
export function chosenItems(items: SystemItemScan[], selection: Record<string, boolean>): SystemItemScan[] {
  return offeredItems(items).filter((i) => selection[i.id] === true);
}

/** What is known of the chosen items' size; sizes only the administrator may see are left out. */
export function chosenBytes(items: SystemItemScan[], selection: Record<string, boolean>): number {
  return chosenItems(items, selection)
    .filter((i) => i.size === 'measured')
    .reduce((sum, i) => sum + i.bytes, 0);
}

/** The confirmation: what goes, that it is deleted for good, and that the system will ask. */
export function confirmText(chosen: SystemItemScan[]): string {
  const lines = chosen.map((i) => `• ${i.name}: ${sizeText(i)}. Takes away: ${i.takes_away}`);
  return [
    'Clean these system files?',
    ...lines,
    'System files cannot go to the Trash: they are deleted for good.',
    'The system will ask for an administrator\'s permission.',
  ].join('\n');
}

/** What one item's clean did, in a line. */
export function resultText(result: SystemItemClean): string {
  if (!result.available) return NOT_AVAILABLE_TEXT;
  const parts: string[] = [];
  parts.push(result.bytes_freed > 0 || result.errors.length === 0 ? `${formatBytes(result.bytes_freed)} freed` : 'Nothing freed');
  if (result.skipped.in_use > 0) parts.push(`${formatCount(result.skipped.in_use)} in use, left in place`);
  if (result.skipped.denied > 0) parts.push(`${formatCount(result.skipped.denied)} refused by the system`);
  if (result.skipped.changed > 0) parts.push(`${formatCount(result.skipped.changed)} changed meanwhile, left in place`);
  return parts.join(' · ');
}

/** What all the items' cleans freed together. */
export function systemFreed(results: SystemItemClean[]): { bytes: number; files: number } {
  return results.reduce(
    (t, r) => ({ bytes: t.bytes + r.bytes_freed, files: t.files + r.files_removed }),
    { bytes: 0, files: 0 },
  );
}
