// Groups of identical files under a folder the user names.
import { useState } from 'preact/hooks';
import { backend } from '../../api/client';
import type { DuplicateGroup } from '../../api/types';
import { Badge, Spinner, useAlive } from '../../components/ui';
import { errorText, formatBytes, shortenPath } from '../../lib/format';

export function DuplicatesView() {
  const alive = useAlive();
  const [folder, setFolder] = useState('');
  const [groups, setGroups] = useState<DuplicateGroup[]>([]);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState('');

  async function search() {
    // Sent as typed: a folder name may really begin or end with spaces.
    if (folder === '') {
      window.alert('Please enter a directory path to scan');
      return;
    }
    setSearching(true);
    setError('');
    try {
      const found = await backend.findDuplicates(folder);
      if (alive.current) setGroups(found);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setSearching(false);
    }
  }

  return (
    <div data-testid="duplicates-view">
      <div class="view-header">
        <h2 class="view-title">Duplicate Finder</h2>
        <div class="muted small view-subtitle">Hash and isolate identical files, photos, and installers taking up duplicate disk space.</div>
      </div>
      <div class="card input-card">
        <input
          class="text-field"
          type="text"
          value={folder}
          placeholder="e.g. C:\Users\Tavrin\Pictures or C:\Users\Tavrin\Downloads"
          data-testid="duplicates-input"
          onInput={(e) => setFolder((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === 'Enter' && !searching && search()}
        />
        <button type="button" class="btn btn-primary find-btn" disabled={searching} data-testid="find-duplicates" onClick={search}>
          Find Duplicates
        </button>
      </div>
      {searching ? (
        <div class="card loading-card dup-loading" data-testid="duplicates-searching">
          <Spinner size={40} />
          <div class="muted loading-text">Hashing file byte sequences… this may take a few moments for deep folders.</div>
        </div>
      ) : error !== '' ? (
        <div class="card error-card" data-testid="duplicates-error">
          {error}
        </div>
      ) : (
        groups.length > 0 && (
          <div class="tool-grid">
            {groups.map((g, i) => (
              <div key={i} class="card dup-card" data-testid="duplicate-group">
                <div class="dup-head">
                  <b class="dup-title">Duplicate Cluster</b>
                  <span class="spacer" />
                  <Badge tone="green">{g.files.length} copies</Badge>
                </div>
                <div class="dup-size">
                  {formatBytes(g.size)} <span class="dup-per">per copy</span>
                </div>
                <div class="dup-list">
                  {g.files.map((f, j) => (
                    <div key={j} class="muted small dup-line" title={f} data-testid="duplicate-path">
                      {shortenPath(f, 60)}
                    </div>
                  ))}
                </div>
              </div>
            ))}
          </div>
        )
      )}
    </div>
  );
}
