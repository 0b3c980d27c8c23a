// An animated preview of the first-run installer. It installs nothing.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useFocusTrap } from '../../components/focus';
import { CloseIcon } from '../../components/icons';
import { advance, DONE_STATUS, randomStep, START_STATUS, statusFor, tickLit, TICKS } from '../../lib/installer';

const TICK_MS = 120;
const CLOSE_AFTER_MS = 800;

export function InstallerPreview({ onClose }: { onClose: () => void }) {
  const [step, setStep] = useState<'welcome' | 'installing'>('welcome');
  const [progress, setProgress] = useState(0);
  const [status, setStatus] = useState(START_STATUS);
  const timers = useRef<{ tick?: ReturnType<typeof setInterval>; close?: ReturnType<typeof setTimeout> }>({});

  const stopTimers = () => {
    clearInterval(timers.current.tick);
    clearTimeout(timers.current.close);
  };
  // Closing, or leaving the Account screen, stops every timer of this run.
  useEffect(() => stopTimers, []);
  const panel = useRef<HTMLDivElement>(null);
  const close = () => {
    stopTimers();
    onClose();
  };
  // A modal panel: Tab stays inside it and Esc closes it, like the close button.
  useFocusTrap(panel, close);

  function install() {
    setStep('installing');
    setProgress(0);
    setStatus(START_STATUS);
    let value = 0;
    let line = START_STATUS;
    timers.current.tick = setInterval(() => {
      value = advance(value, randomStep());
      line = statusFor(value, line);
      setProgress(value);
      setStatus(line);
      if (line === DONE_STATUS) {
        clearInterval(timers.current.tick);
        timers.current.close = setTimeout(onClose, CLOSE_AFTER_MS);
      }
    }, TICK_MS);
  }

  return (
    <div ref={panel} class="installer" role="dialog" aria-modal="true" aria-label="Klarix Installer" tabIndex={-1} data-testid="installer-preview">
      <div class="inst-header">
        <span class="inst-header-title">Klarix 0.1.0 Installer</span>
        <div class="inst-brand">
          <div class="inst-mark">K</div>
          <span class="inst-name">Klarix</span>
        </div>
        <button
          type="button"
          class="inst-close"
          aria-label="Close"
          data-testid="installer-close"
          onClick={close}
        >
          <CloseIcon size={16} />
        </button>
      </div>
      {step === 'welcome' ? (
        <>
          <div class="inst-body">
            <div class="inst-left">
              <h2 class="inst-title">Welcome to Klarix</h2>
              <p class="inst-text">Smart Performance, Deep Cleaning and Privacy for your PC.</p>
              <button type="button" class="inst-install" data-testid="installer-install" onClick={install}>
                INSTALL
              </button>
            </div>
            <Mascot />
          </div>
          <div class="inst-footer">
            By clicking Install, you are agreeing to Klarix <a href="#terms">End User License Agreement</a>,{' '}
            <a href="#privacy">Privacy Policy</a>, and <a href="#terms">Terms of Service</a>.
            <br />
            Once you click "INSTALL", the installation process will begin and cannot be cancelled or aborted.
          </div>
        </>
      ) : (
        <div class="inst-progress" data-testid="installer-installing">
          <h2 class="inst-thanks">Thank you for downloading Klarix</h2>
          <div class="inst-ring">
            <svg width="90" height="90" viewBox="0 0 100 100" aria-hidden="true">
              {Array.from({ length: TICKS }, (_, i) => (
                <line
                  key={i}
                  x1="50"
                  y1="16"
                  x2="50"
                  y2="28"
                  class={tickLit(progress, i) ? 'tick tick-on' : 'tick'}
                  transform={`rotate(${30 * i} 50 50)`}
                />
              ))}
            </svg>
            <span class="inst-percent" data-testid="installer-percent">
              {progress}%
            </span>
          </div>
          <div class="inst-status" data-testid="installer-status">
            {status}
          </div>
        </div>
      )}
    </div>
  );
}

function Mascot() {
  return (
    <svg class="mascot" width="200" height="160" viewBox="0 0 200 160" aria-hidden="true">
      <rect class="mascot-stand" x="88" y="128" width="24" height="16" />
      <rect class="mascot-stand" x="62" y="142" width="76" height="10" rx="5" />
      <rect class="mascot-screen" x="20" y="18" width="160" height="110" rx="20" />
      <path class="mascot-face" d="M62 70q10-12 20 0M118 70q10-12 20 0" />
      <path class="mascot-face" d="M72 92q28 24 56 0" />
      <circle class="mascot-cheek" cx="58" cy="90" r="7" />
      <circle class="mascot-cheek" cx="142" cy="90" r="7" />
    </svg>
  );
}
