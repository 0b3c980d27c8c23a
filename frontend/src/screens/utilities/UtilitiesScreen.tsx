import { useState } from 'preact/hooks';
import { TabbedFrame } from '../../components/TabbedFrame';
import { BarsIcon, GlobeIcon, GridIcon, ShieldIcon } from '../../components/icons';
import { DuplicatesView } from './DuplicatesView';
import { PrivacyView } from './PrivacyView';
import { ShredderView } from './ShredderView';
import { SpaceView } from './SpaceView';

export type UtilitiesView = 'space' | 'duplicates' | 'shredder' | 'privacy';

export function UtilitiesScreen({ initial }: { initial?: UtilitiesView }) {
  // The privacy page's link to the shredder opens it as the sub-navigation would.
  const [opened, setOpened] = useState<{ view: UtilitiesView | undefined; visit: number }>({ view: initial, visit: 0 });
  return (
    <TabbedFrame<UtilitiesView>
      key={opened.visit}
      initial={opened.view}
      views={[
        { id: 'space', label: 'Disk Usage', icon: GridIcon, render: () => <SpaceView /> },
        { id: 'duplicates', label: 'Duplicate Finder', icon: BarsIcon, render: () => <DuplicatesView /> },
        { id: 'shredder', label: 'File Shredder', icon: ShieldIcon, render: () => <ShredderView /> },
        { id: 'privacy', label: 'Privacy', icon: GlobeIcon, render: () => <PrivacyView onShredder={() => setOpened((o) => ({ view: 'shredder', visit: o.visit + 1 }))} /> },
      ]}
    />
  );
}
