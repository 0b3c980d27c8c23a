// Privacy topics. None of them has a service behind it yet: the breach lookup cannot reach its
// service from inside the window (the page may only talk to the back end), and nothing inspects
// telemetry settings or counts cookies. Every action says so instead of showing a finding that
// was never looked up.
import { useRef } from 'preact/hooks';
import { ShieldIcon } from '../../components/icons';
import { Badge, UnavailableButton } from '../../components/ui';

export function PrivacyView() {
  const breachButton = useRef<HTMLButtonElement>(null);

  return (
    <div data-testid="privacy-view">
      <div class="view-header">
        <h2 class="view-title">Dark Web &amp; Privacy Monitoring</h2>
        <div class="muted small view-subtitle" data-testid="privacy-subtitle">
          Check an email address against known breaches.
        </div>
      </div>
      <div class="privacy-grid">
        <div class="card privacy-card breach-card">
          <div class="breach-head">
            <div class="breach-icon" aria-hidden="true">
              <ShieldIcon size={20} />
            </div>
            <div>
              <div class="privacy-title-16">Dark Web Breach Scanner</div>
              <div class="muted small">Scan known credential dumps and dark web leak databases for your accounts.</div>
            </div>
          </div>
          <form
            class="breach-row"
            onSubmit={(e) => {
              // Enter in the field goes to the button, which says why nothing can be looked up.
              e.preventDefault();
              breachButton.current?.focus();
            }}
          >
            <input
              class="text-field email-field"
              type="email"
              placeholder="Enter your email address (e.g. name@example.com)"
              aria-label="Email address"
              data-testid="breach-input"
            />
            <UnavailableButton class="btn btn-primary breach-btn" testid="breach-button" buttonRef={breachButton}>
              Scan Dark Web
            </UnavailableButton>
          </form>
        </div>

        <div class="card privacy-card">
          <div class="privacy-title">Windows Telemetry &amp; Tracking</div>
          <div class="muted small privacy-text">Diagnostics and crash telemetry sent to Microsoft servers.</div>
          <div class="privacy-row">
            <Badge testid="telemetry-badge">Not scanned</Badge>
            <span class="spacer" />
            <UnavailableButton class="btn btn-ghost btn-small" testid="telemetry-optimize">
              Optimize
            </UnavailableButton>
          </div>
        </div>

        <div class="card privacy-card">
          <div class="privacy-title">Browser Tracking Cookies</div>
          <div class="muted small privacy-text">Third-party ad identifiers and tracking cookies stored across browsers.</div>
          <div class="privacy-row">
            <Badge testid="tracker-badge">Not scanned</Badge>
            <span class="spacer" />
            <UnavailableButton class="btn btn-primary btn-small" testid="clean-trackers">
              Clean Trackers
            </UnavailableButton>
          </div>
        </div>
      </div>
    </div>
  );
}
