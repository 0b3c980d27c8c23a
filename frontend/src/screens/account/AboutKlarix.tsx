// What this copy of Klarix is: its version, where it runs from, how it is removed, and the
// licences of the libraries it ships.
import { useEffect, useRef, useState } from 'preact/hooks';
import { backend } from '../../api/client';
import type { AppInfo, InstallInfo } from '../../api/types';
import { useFocusTrap } from '../../components/focus';
import { CloseIcon } from '../../components/icons';
import { SHIPPED_LIBRARIES } from '../../lib/licences';
import { platformOf, uninstallText } from '../../lib/platform';

export function AboutKlarix({ appInfo, onClose }: { appInfo: AppInfo | null; onClose: () => void }) {
  const panel = useRef<HTMLDivElement>(null);
  const [install, setInstall] = useState<InstallInfo | null>(null);
  useFocusTrap(panel, onClose);
  useEffect(() => {
    let alive = true;
    backend.installInfo().then(
      (info) => alive && setInstall(info),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  const platform = platformOf(appInfo?.platform);

  return (
    <div ref={panel} class="about card" role="dialog" aria-modal="true" aria-labelledby="about-title" tabIndex={-1} data-testid="about-klarix">
      <div class="about-head">
        <h2 class="about-title" id="about-title">
          About Klarix
        </h2>
        <span class="spacer" />
        <button type="button" class="about-close" aria-label="Close" data-testid="about-close" onClick={onClose}>
          <CloseIcon size={16} />
        </button>
      </div>
      <dl class="about-facts">
        <dt>Version</dt>
        <dd data-testid="about-version">{appInfo ? appInfo.version : '…'}</dd>
        <dt>Installed in</dt>
        <dd class="mono" data-testid="about-location">
          {install ? install.folder || 'The system does not say.' : '…'}
        </dd>
        <dt>To remove it</dt>
        <dd data-testid="about-uninstall">{install ? uninstallText(platform, install.packaged) : '…'}</dd>
      </dl>
      <h3 class="about-sub">Libraries Klarix ships, and their licences</h3>
      <div class="about-libraries" data-testid="about-libraries">
        {SHIPPED_LIBRARIES.map((library) => (
          <details key={library.name} class="about-library" data-testid="about-library">
            <summary>
              <b>{library.name}</b>
              <span class="muted small">{` · ${library.licence} · ${library.use}`}</span>
            </summary>
            <pre class="about-licence">{library.text}</pre>
          </details>
        ))}
      </div>
    </div>
  );
}
