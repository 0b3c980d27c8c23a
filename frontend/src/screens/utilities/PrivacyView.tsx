// Privacy: only what Klarix itself does, and where the system's own settings live. Klarix looks
// nothing up on the internet, reads no telemetry settings and counts no cookies, so this page
// offers no such action; its buttons go to the tools that really act.
import { platformOf, privacyWords, trashName } from '../../lib/platform';
import { store } from '../../store';

export function PrivacyView({ onShredder }: { onShredder: () => void }) {
  const platform = platformOf(store.appInfo.value?.platform);
  const words = privacyWords(platform);
  const bin = trashName(platform);
  return (
    <div data-testid="privacy-view">
      <div class="view-header">
        <h2 class="view-title">Privacy</h2>
        <div class="muted small view-subtitle" data-testid="privacy-subtitle">
          What Klarix does for your privacy on this computer, and where the system keeps the rest.
        </div>
      </div>
      <div class="privacy-grid">
        <div class="card privacy-card" data-testid="privacy-browsers">
          <div class="privacy-title">Browser caches</div>
          <div class="muted small privacy-text">
            The scan's browser areas hold the pages, images and scripts your browsers kept to load sites faster. Cleaning
            them moves those files to the {bin}; cookies, history, saved passwords and sign-ins are never touched.
          </div>
        </div>

        <div class="card privacy-card" data-testid="privacy-shredder">
          <div class="privacy-title">Files that must not come back</div>
          <div class="muted small privacy-text">
            The File Shredder overwrites a file before it deletes it, so that undelete tools cannot read it back.{' '}
            {words.shredderNote}
          </div>
          <div class="privacy-row">
            <span class="spacer" />
            <button type="button" class="btn btn-ghost btn-small" data-testid="privacy-open-shredder" onClick={onShredder}>
              Open the File Shredder
            </button>
          </div>
        </div>

        <div class="card privacy-card" data-testid="privacy-system">
          <div class="privacy-title">{words.systemTitle}</div>
          <div class="muted small privacy-text">{words.systemText}</div>
        </div>
      </div>
    </div>
  );
}
