import { TabbedFrame } from '../../components/TabbedFrame';
import { FramedLinesIcon, MemoryIcon } from '../../components/icons';
import { platformOf, registryWords } from '../../lib/platform';
import { store } from '../../store';
import { MemoryView } from './MemoryView';
import { SoftwareView } from './SoftwareView';

export type OptimizationView = 'memory' | 'apps';

export function OptimizationScreen({ initial }: { initial?: OptimizationView }) {
  return (
    <TabbedFrame<OptimizationView>
      initial={initial}
      views={[
        { id: 'memory', label: 'RAM & Startup Boot', icon: MemoryIcon, render: () => <MemoryView /> },
        { id: 'apps', label: registryWords(platformOf(store.appInfo.value?.platform)).tab, icon: FramedLinesIcon, render: () => <SoftwareView /> },
      ]}
    />
  );
}
