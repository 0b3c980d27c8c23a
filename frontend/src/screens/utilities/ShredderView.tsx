// Overwrites one file three times and deletes it, after the user confirms.
import { useState } from 'preact/hooks';
import { backend } from '../../api/client';
import { ShieldIcon } from '../../components/icons';
import { Badge, useAlive } from '../../components/ui';
import { errorText, formatBytes } from '../../lib/format';

interface Status {
  text: string;
  isError: boolean;
}

export function ShredderView() {
  const alive = useAlive();
  const [path, setPath] = useState('');
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<Status | null>(null);

  async function shred() {
    const target = path.trim();
    if (target === '') {
      setStatus({ text: 'Please enter the full path to a file.', isError: true });
      return;
    }
    const question = [
      'CAUTION: DoD 5220.22-M Secure Deletion is IRREVERSIBLE.',
      '',
      `"${path}" will be overwritten 3 times with zeros, ones, and pseudo-random bytes, then destroyed.`,
      '',
      'Proceed?',
    ].join('\n');
    if (!window.confirm(question)) return;

    setRunning(true);
    setStatus({ text: 'Overwriting file sectors (Pass 1: 0x00, Pass 2: 0xFF, Pass 3: Random)...', isError: false });
    try {
      const size = await backend.shredFile(target);
      if (!alive.current) return;
      setStatus({
        text: `Successfully shredded ${formatBytes(size)}! Data has been sanitized according to DoD 5220.22-M standards and deleted.`,
        isError: false,
      });
      setPath('');
    } catch (e) {
      if (alive.current) setStatus({ text: `Shredding failed: ${errorText(e)}`, isError: true });
    } finally {
      if (alive.current) setRunning(false);
    }
  }

  return (
    <div data-testid="shredder-view">
      <div class="view-header">
        <h2 class="view-title">Vantrel &amp; Secure Shredder</h2>
        <div class="muted small view-subtitle">US Department of Defense (DoD 5220.22-M) compliant multi-pass permanent data sanitization.</div>
      </div>
      <div class="card shredder-card">
        <div class="shredder-badges">
          <Badge tone="green">DoD 5220.22-M Certified</Badge>
          <span class="muted small">3 Overwrite Passes</span>
        </div>
        <div class="info-box">
          <div class="info-icon">
            <ShieldIcon size={22} />
          </div>
          <div>
            <b>Permanent Data Incinerator</b>
            <div class="muted small">
              Unlike standard deletion or Recycle Bin emptying, secure shredding writes binary patterns across physical disk sectors so
              files cannot be recovered by forensic tools.
            </div>
          </div>
        </div>
        <div class="shred-row">
          <input
            class="text-field shred-field"
            type="text"
            value={path}
            placeholder="Enter full path (e.g. C:\Users\Username\Documents\confidential.pdf)"
            data-testid="shredder-input"
            onInput={(e) => setPath((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="button" class="btn btn-primary shred-btn" disabled={running} data-testid="shred-button" onClick={shred}>
            {running ? 'Shredding…' : 'SHRED FILE NOW'}
          </button>
        </div>
        {status && (
          <div class={`status-box ${status.isError ? 'status-error' : 'status-success'}`} role="status" data-testid="shredder-status">
            {status.text}
          </div>
        )}
      </div>
    </div>
  );
}
