// Breach lookup for an e-mail address, and two cards of privacy topics that have no checks
// behind them yet. Only a real answer of the lookup service is shown as a finding.
import { useState } from 'preact/hooks';
import { ShieldIcon } from '../../components/icons';
import { Badge, useAlive } from '../../components/ui';
import { isAcceptableAddress, lookupBreaches, type BreachResult } from '../../lib/breach';

const NOT_AVAILABLE = 'Not available yet';

export function PrivacyView() {
  const alive = useAlive();
  const [address, setAddress] = useState('');
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<BreachResult | null>(null);

  async function scan() {
    if (!isAcceptableAddress(address)) {
      window.alert('Please enter a valid email address.');
      return;
    }
    setRunning(true);
    setResult(null);
    const answer = await lookupBreaches(address);
    if (!alive.current) return;
    setResult(answer);
    setRunning(false);
  }

  return (
    <div data-testid="privacy-view">
      <div class="view-header">
        <h2 class="view-title">Dark Web &amp; Privacy Monitoring</h2>
        <div class="muted small view-subtitle">
          Continuously inspect exposed databases and dark web leaks for compromised emails, passwords, and personal information.
        </div>
      </div>
      <div class="privacy-grid">
        <div class="card privacy-card breach-card">
          <div class="breach-head">
            <div class="breach-icon">
              <ShieldIcon size={20} />
            </div>
            <div>
              <div class="privacy-title-16">Dark Web Breach Scanner</div>
              <div class="muted small">Scan known credential dumps and dark web leak databases for your accounts.</div>
            </div>
          </div>
          <div class="breach-row">
            <input
              class="text-field email-field"
              type="email"
              value={address}
              placeholder="Enter your email address (e.g. name@example.com)"
              data-testid="breach-input"
              onInput={(e) => setAddress((e.currentTarget as HTMLInputElement).value)}
            />
            <button type="button" class="btn btn-primary breach-btn" disabled={running} data-testid="breach-button" onClick={scan}>
              {running ? 'Scanning…' : 'Scan Dark Web'}
            </button>
          </div>
          {result && <BreachBox result={result} />}
        </div>

        <div class="card privacy-card">
          <div class="privacy-title">Windows Telemetry &amp; Tracking</div>
          <div class="muted small privacy-text">Diagnostics and crash telemetry sent to Microsoft servers.</div>
          <div class="privacy-row">
            <Badge tone="green">Standard Privacy</Badge>
            <span class="spacer" />
            <span title={NOT_AVAILABLE}>
              <button type="button" class="btn btn-ghost btn-small" disabled title={NOT_AVAILABLE} data-testid="telemetry-optimize">
                Optimize
              </button>
            </span>
          </div>
        </div>

        <div class="card privacy-card">
          <div class="privacy-title">Browser Tracking Cookies</div>
          <div class="muted small privacy-text">Third-party ad identifiers and tracking cookies stored across browsers.</div>
          <div class="privacy-row">
            <Badge testid="tracker-badge">Not scanned</Badge>
            <span class="spacer" />
            <span title={NOT_AVAILABLE}>
              <button type="button" class="btn btn-primary btn-small" disabled title={NOT_AVAILABLE} data-testid="clean-trackers">
                Clean Trackers
              </button>
            </span>
          </div>
        </div>
      </div>
    </div>
  );
}

function BreachBox({ result }: { result: BreachResult }) {
  switch (result.kind) {
    case 'found':
      return (
        <div class="breach-box breach-found" data-testid="breach-result">
          <div class="breach-box-head">
            <b>⚠️ Warning: Compromised in {result.count} Data Leaks</b>
            <Badge tone="amber">ACTION REQUIRED</Badge>
          </div>
          <p class="small breach-box-text">
            This email was identified in public security dumps. We recommend changing passwords on affected accounts immediately.
          </p>
          <div class="breach-tags">
            {result.names.map((n, i) => (
              <span key={i} class="breach-tag">{n}</span>
            ))}
          </div>
        </div>
      );
    case 'clean':
      return (
        <div class="breach-box breach-clean" data-testid="breach-result">
          <div class="breach-box-head">
            <b>✓ No Breaches Found</b>
            <Badge tone="green">SAFE</Badge>
          </div>
          <p class="small breach-box-text">Good news! Your email address was not detected in any known public dark web leaks.</p>
        </div>
      );
    case 'status':
      return (
        <div class="breach-box breach-neutral" data-testid="breach-result">
          The breach lookup service answered with status {result.status}.
        </div>
      );
    case 'unreachable':
      return (
        <div class="breach-box breach-neutral" data-testid="breach-result">
          Could not reach the breach lookup service.
        </div>
      );
  }
}
