// The sub-navigation shared by the Optimization and Utilities screens. Each visit to a
// sub-view creates it afresh, with its own timers and calls.
import type { ComponentChildren, JSX } from 'preact';
import { useState } from 'preact/hooks';

export interface SubView<Id extends string> {
  id: Id;
  label: string;
  icon: (p: { size?: number }) => JSX.Element;
  render: () => ComponentChildren;
}

export function TabbedFrame<Id extends string>({ views, initial }: { views: SubView<Id>[]; initial?: Id }) {
  const [current, setCurrent] = useState<{ id: Id; visit: number }>({ id: initial ?? views[0].id, visit: 0 });
  const view = views.find((v) => v.id === current.id) ?? views[0];
  return (
    <div class="tabbed">
      <nav class="subnav" role="tablist">
        {views.map((v) => (
          <button
            key={v.id}
            type="button"
            role="tab"
            aria-selected={v.id === view.id}
            class={`subnav-tab${v.id === view.id ? ' active' : ''}`}
            data-testid={`subtab-${v.id}`}
            onClick={() => setCurrent((c) => ({ id: v.id, visit: c.visit + 1 }))}
          >
            <v.icon size={15} />
            {v.label}
          </button>
        ))}
      </nav>
      <div class="subview" key={`${view.id}-${current.visit}`}>
        {view.render()}
      </div>
    </div>
  );
}
