// The page frame: top bar with the four tabs, and the one current screen below it.
import type { JSX } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';
import { backend } from './api/client';
import { DialogHost } from './components/Dialogs';
import { BoltIcon, GearIcon, GridIcon, PersonIcon, ShieldIcon } from './components/icons';
import { setUnitsFor } from './lib/format';
import { scanStatus } from './lib/timeAgo';
import { AccountScreen } from './screens/account/AccountScreen';
import { CleanerScreen } from './screens/cleaner/CleanerScreen';
import { OptimizationScreen, type OptimizationView } from './screens/optimization/OptimizationScreen';
import { SettingsScreen } from './screens/settings/SettingsScreen';
import { UtilitiesScreen, type UtilitiesView } from './screens/utilities/UtilitiesScreen';
import { store } from './store';

export type ScreenId = 'cleaner' | 'optimization' | 'utilities' | 'account' | 'settings';

/** Opens a screen, optionally at one of its sub-views. */
export type Navigate = (screen: ScreenId, sub?: string) => void;

const TABS: { id: Exclude<ScreenId, 'settings'>; label: string; icon: (p: { size?: number }) => JSX.Element }[] = [
  { id: 'cleaner', label: 'Dashboard', icon: GridIcon },
  { id: 'optimization', label: 'Optimization', icon: BoltIcon },
  { id: 'utilities', label: 'Utilities & Privacy', icon: ShieldIcon },
  { id: 'account', label: 'Account', icon: PersonIcon },
];

interface Location {
  screen: ScreenId;
  sub?: string;
  /** Counts visits. A screen is drawn afresh when it is opened again; what it shows of running
   *  operations comes from the store, so nothing is lost by that. */
  visit: number;
}

/** Where the window opens: the dashboard, or the history when an automatic run's notice was
 *  clicked (the host adds `?view=history`). */
function startLocation(): Location {
  const view = new URLSearchParams(window.location.search).get('view');
  return view === 'history' ? { screen: 'account', sub: 'history', visit: 0 } : { screen: 'cleaner', visit: 0 };
}

/** How often the top bar's "Scanned … ago" is brought up to date. */
const STATUS_REFRESH_MS = 30_000;

export function App() {
  const [location, setLocation] = useState<Location>(startLocation);
  const [now, setNow] = useState(() => Date.now());
  const appInfo = store.appInfo.value;

  // Asked before the first frame, as the dashboard's figures are: sizes are written in the
  // platform's units, and the figures should not be drawn once in other units.
  useLayoutEffect(() => {
    // Asked once; without an answer the Account screen simply shows no version line.
    backend.appInfo().then(
      (info) => {
        // Sizes are written in the platform's units from the next drawing on.
        setUnitsFor(info.platform);
        store.appInfo.value = info;
      },
      () => {},
    );
    const timer = setInterval(() => setNow(Date.now()), STATUS_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  // The tab that is already current is left as it is: clicking it must not throw away what
  // the user is doing there. Opening a given sub-view (from a dashboard button) still applies.
  const navigate: Navigate = (screen, sub) =>
    setLocation((l) => (l.screen === screen && sub === undefined ? l : { screen, sub, visit: l.visit + 1 }));
  // The Dashboard tab pressed on the Dashboard leads from the last results or clean outcome back
  // to the dashboard itself; a running scan or clean stays in view.
  const openTab = (screen: ScreenId) => {
    if (screen === 'cleaner' && location.screen === 'cleaner') {
      store.review.close();
      store.cleaner.dispatch({ type: 'showDashboard' });
    }
    navigate(screen);
  };
  const lastScanAt = store.cleaner.lastScanAt.value;
  // While a scan runs the pill says so: "Scanned just now" would name the scan before it.
  const scanning = store.cleaner.state.value.phase === 'scanning';

  let content: JSX.Element;
  switch (location.screen) {
    case 'cleaner':
      content = <CleanerScreen key={location.visit} platform={appInfo?.platform} navigate={navigate} />;
      break;
    case 'optimization':
      content = <OptimizationScreen key={location.visit} initial={location.sub as OptimizationView | undefined} />;
      break;
    case 'utilities':
      content = <UtilitiesScreen key={location.visit} initial={location.sub as UtilitiesView | undefined} />;
      break;
    case 'account':
      content = <AccountScreen key={location.visit} appInfo={appInfo} initial={location.sub} />;
      break;
    case 'settings':
      content = <SettingsScreen key={location.visit} />;
      break;
  }

  return (
    <>
      <header class="topbar">
        <div class="brand">
          <div class="brand-mark">K</div>
          <span class="brand-name">Klarix</span>
        </div>
        <nav class="tabs" aria-label="Screens">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              class={`tab${t.id === location.screen ? ' active' : ''}`}
              aria-current={t.id === location.screen ? 'page' : undefined}
              data-testid={`tab-${t.id}`}
              onClick={() => openTab(t.id)}
            >
              <t.icon size={14} />
              {t.label}
            </button>
          ))}
        </nav>
        <div class={`status-pill${lastScanAt === null && !scanning ? ' status-pill-none' : ''}`} data-testid="status-pill">
          <span class="status-dot" aria-hidden="true" />
          {/* The next refresh is due at most STATUS_REFRESH_MS later; a new scan updates at once. */}
          {scanning ? 'Scanning…' : scanStatus(lastScanAt, Math.max(now, lastScanAt ?? 0))}
        </div>
        <button
          type="button"
          class={`btn btn-ghost gear-btn${location.screen === 'settings' ? ' active' : ''}`}
          aria-label="Settings"
          title="Settings"
          aria-current={location.screen === 'settings' ? 'page' : undefined}
          data-testid="settings-button"
          onClick={() => navigate('settings')}
        >
          <GearIcon size={16} />
        </button>
      </header>
      <main class={`content content-${location.screen}`} data-testid={`screen-${location.screen}`}>
        {content}
      </main>
      <DialogHost dialogs={store.dialogs} />
    </>
  );
}
