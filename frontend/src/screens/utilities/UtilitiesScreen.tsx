import { TabbedFrame } from '../../components/TabbedFrame';
import { BarsIcon, GlobeIcon, GridIcon, ShieldIcon } from '../../components/icons';
import { DuplicatesView } from './DuplicatesView';
import { PrivacyView } from './PrivacyView';
import { ShredderView } from './ShredderView';
import { SpaceView } from './SpaceView';

export type UtilitiesView = 'space' | 'duplicates' | 'shredder' | 'privacy';

export function UtilitiesScreen({ initial }: { initial?: UtilitiesView }) {
  return (
    <TabbedFrame<UtilitiesView>
      initial={initial}
      views={[
        { id: 'space', label: 'Disk Usage', icon: GridIcon, render: () => <SpaceView /> },
        { id: 'duplicates', label: 'Duplicate Finder', icon: BarsIcon, render: () => <DuplicatesView /> },
        { id: 'shredder', label: 'File Shredder', icon: ShieldIcon, render: () => <ShredderView /> },
        { id: 'privacy', label: 'Dark Web & Privacy', icon: GlobeIcon, render: () => <PrivacyView /> },
      ]}
    />
  );
}
