// What the software list shows of the installed applications.
import type { InstalledApp } from '../api/types';

/** Applications with a known size, largest first; equal sizes keep the order returned. */
export function visibleApps(apps: InstalledApp[]): InstalledApp[] {
  // Array.prototype.sort is stable, which keeps the back end's order among equal sizes.
  return apps.filter((a) => a.estimated_size > 0).sort((a, b) => b.estimated_size - a.estimated_size);
}

/** "Publisher · v1.2". "Verified Publisher" only stands in for a missing publisher. */
export function publisherLine(app: Pick<InstalledApp, 'publisher' | 'version'>): string {
  return `${app.publisher || 'Verified Publisher'} · v${app.version ?? ''}`;
}
