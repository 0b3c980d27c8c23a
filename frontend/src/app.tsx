// The page frame: top bar with the four tabs, and the one current screen below it.
import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { backend } from './api/client';
import type { AppInfo } from './api/types';
import { BoltIcon, GridIcon, PersonIcon, ShieldIcon } from './components/icons';
import { AccountScreen } from './screens/account/AccountScreen';
import { CleanerScreen } from './screens/cleaner/CleanerScreen';
import { OptimizationScreen, type OptimizationView } from './screens/optimization/OptimizationScreen';
import { UtilitiesScreen, type UtilitiesView } from './screens/utilities/UtilitiesScreen';

export type ScreenId = 'cleaner' | 'optimization' | 'utilities' | 'account';

/** Opens a screen, optionally at one of its sub-views. */
export type Navigate = (screen: ScreenId, sub?: string) => void;

const TABS: { id: ScreenId; label: string; icon: (p: { size?: number }) => JSX.Element }[] = [
  { id: 'cleaner', label: 'Dashboard', icon: GridIcon },
  { id: 'optimization', label: 'Optimization', icon: BoltIcon },
  { id: 'utilities', label: 'Utilities & Privacy', icon: ShieldIcon },
  { id: 'account', label: 'Account', icon: PersonIcon },
];

interface Location {
  screen: ScreenId;
  sub?: string;
  /** Counts visits, so that every visit creates the screen afresh. */
  visit: number;
}

export function App() {
  const [location, setLocation] = useState<Location>({ screen: 'cleaner', visit: 0 });
  const [appInfo, setAppInfo] = useState<AppInfo | null>(null);

  useEffect(() => {
    // Asked once; without an answer the Account screen simply shows no version line.
    backend.appInfo().then(setAppInfo, () => {});
  }, []);

  const navigate: Navigate = (screen, sub) => setLocation((l) => ({ screen, sub, visit: l.visit + 1 }));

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
      content = <AccountScreen key={location.visit} appInfo={appInfo} />;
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
              onClick={() => navigate(t.id)}
            >
              <t.icon size={14} />
              {t.label}
            </button>
          ))}
        </nav>
        <div class="status-pill" data-testid="status-pill">
          <span class="status-dot" />
          Protected
        </div>
      </header>
      <main class="content" data-testid={`screen-${location.screen}`}>
        {content}
      </main>
    </>
  );
}
