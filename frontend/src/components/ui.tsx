// Small building blocks shared by the screens.
import type { ComponentChildren, RefObject } from 'preact';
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
  disabled?: boolean;
}

export function Checkbox({ checked, onChange, label, testid, id, disabled, asSwitch }: CheckboxProps & { asSwitch?: boolean }) {
  return (
    <input
      id={id}
      class={asSwitch ? 'switch' : 'checkbox'}
      type="checkbox"
      role={asSwitch ? 'switch' : undefined}
      checked={checked}
      disabled={disabled}
      aria-label={label}
      data-testid={testid}
      onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
    />
  );
}

/** An on/off switch: a checkbox announced as a switch, drawn as a track with a knob. */
export function Switch(props: Omit<CheckboxProps, 'id'>) {
  return <Checkbox {...props} asSwitch />;
}

export const NOT_AVAILABLE = 'Not available yet';

/**
 * A button for an action that has no service behind it yet. It stays in the Tab order (a
 * disabled button would be skipped, and its reason never read), is announced as unavailable,
 * does nothing when pressed, and shows "Not available yet" on hover and on keyboard focus.
 */
export function UnavailableButton({
  class: cls,
  testid,
  children,
  buttonRef,
}: {
  class: string;
  testid: string;
  children: ComponentChildren;
  buttonRef?: RefObject<HTMLButtonElement | null>;
}) {
  const hint = `${testid}-hint`;
  return (
    <span class="unavailable">
      <button
        ref={buttonRef}
        type="button"
        class={`${cls} is-unavailable`}
        aria-disabled="true"
        aria-describedby={hint}
        title={NOT_AVAILABLE}
        data-testid={testid}
        onClick={(e) => e.preventDefault()}
      >
        {children}
      </button>
      <span id={hint} class="unavailable-hint" role="tooltip">
        {NOT_AVAILABLE}
      </span>
    </span>
  );
}
