// Overwrites one file three times and deletes it, after the shredder's checks and the user's
// confirmation. The shred lives in the store: leaving the view never loses its outcome.
import { ShieldIcon } from '../../components/icons';
import { Badge } from '../../components/ui';
import { placeholders, platformOf } from '../../lib/platform';
import { SHRED_MEDIA_NOTE, SHRED_SUBTITLE } from '../../lib/shredder';
import { store } from '../../store';

export function ShredderView() {
  const shredder = store.shredder;
  const { path, busy, status } = shredder.state.value;
  const placeholder = placeholders(platformOf(store.appInfo.value?.platform)).shredder;

  return (
    <div data-testid="shredder-view">
      <div class="view-header">
        <h2 class="view-title">Vantrel &amp; Secure Shredder</h2>
        <div class="muted small view-subtitle">{SHRED_SUBTITLE}</div>
      </div>
      <div class="card shredder-card">
        <div class="shredder-badges">
          <Badge tone="green" testid="shredder-passes">
            3 overwrite passes
          </Badge>
        </div>
        <div class="info-box">
          <div class="info-icon" aria-hidden="true">
            <ShieldIcon size={22} />
          </div>
          <div>
            <b>Permanent Data Incinerator</b>
            <div class="muted small">
              Unlike standard deletion or Recycle Bin emptying, secure shredding writes binary patterns across physical disk sectors so
              files cannot be recovered by forensic tools.
            </div>
            <div class="muted small shred-note" data-testid="shredder-media-note">
              {SHRED_MEDIA_NOTE}
            </div>
          </div>
        </div>
        <form
          class="shred-row"
          onSubmit={(e) => {
            e.preventDefault();
            void shredder.shred();
          }}
        >
          <input
            class="text-field shred-field"
            type="text"
            value={path}
            placeholder={placeholder}
            aria-label="File to shred"
            data-testid="shredder-input"
            onInput={(e) => shredder.setPath((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="button" class="btn btn-ghost" disabled={busy !== 'idle'} data-testid="shredder-choose" onClick={() => void shredder.chooseFile()}>
            Choose file…
          </button>
          <button type="submit" class="btn btn-primary shred-btn" disabled={busy !== 'idle'} data-testid="shred-button">
            {busy === 'shredding' ? 'Shredding…' : busy === 'checking' ? 'Checking…' : 'SHRED FILE NOW'}
          </button>
        </form>
        {status && (
          <div class={`status-box ${status.isError ? 'status-error' : 'status-success'}`} role="status" data-testid="shredder-status">
            {status.text}
          </div>
        )}
      </div>
    </div>
  );
}
