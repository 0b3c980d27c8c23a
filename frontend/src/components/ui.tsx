// Small building blocks shared by the screens.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

/**
 * True while the component is mounted. Answers that arrive after a screen was left are
 * dropped by checking it, so a discarded screen never changes anything.
 */
export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function Spinner({ size = 44 }: { size?: 36 | 40 | 44 }) {
  return <div class={`spinner spinner-${size}`} role="status" aria-label="Working" />;
}

export type BadgeTone = 'green' | 'amber' | 'plain';

export function Badge({ tone = 'plain', children, testid }: { tone?: BadgeTone; children: ComponentChildren; testid?: string }) {
  return (
    <span class={`badge${tone === 'plain' ? '' : ` badge-${tone}`}`} data-testid={testid}>
      {children}
    </span>
  );
}

export interface CheckboxProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
  testid?: string;
  id?: string;
}

export function Checkbox({ checked, onChange, label, testid, id }: CheckboxProps) {
  return (
    <input
      id={id}
      class="checkbox"
      type="checkbox"
      checked={checked}
      aria-label={label}
      data-testid={testid}
      onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
    />
  );
}
