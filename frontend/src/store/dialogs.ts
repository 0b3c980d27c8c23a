// Confirmations and messages shown inside the page, one at a time. The window's own modal boxes
// carry the engine's title ("JavaScript - app://…") and behave differently per platform; these
// are titled with the application's name and work the same everywhere.
import { signal } from '@preact/signals';

export type DialogKind = 'confirm' | 'alert';

export interface DialogRequest {
  id: number;
  kind: DialogKind;
  message: string;
  /** Text of the button that agrees (confirm) or closes (alert). */
  confirmLabel: string;
  /** Marks an action that cannot be undone, drawn in the danger style. */
  danger: boolean;
  settle: (agreed: boolean) => void;
}

export interface DialogOptions {
  confirmLabel?: string;
  danger?: boolean;
}

export const DIALOG_TITLE = 'Klarix';

export function createDialogs() {
  /** Waiting requests; the first is the one shown. */
  const queue = signal<DialogRequest[]>([]);
  let next = 1;

  function open(kind: DialogKind, message: string, options: DialogOptions): Promise<boolean> {
    return new Promise<boolean>((resolve) => {
      const request: DialogRequest = {
        id: next++,
        kind,
        message,
        confirmLabel: options.confirmLabel ?? 'OK',
        danger: options.danger ?? false,
        settle: (agreed) => {
          queue.value = queue.value.filter((r) => r !== request);
          resolve(agreed);
        },
      };
      queue.value = [...queue.value, request];
    });
  }

  return {
    queue,
    /** Resolves true when the user agrees, false when they cancel (button, Esc). */
    confirm: (message: string, options: DialogOptions = {}) => open('confirm', message, options),
    /** Resolves once the message has been closed. */
    alert: async (message: string, options: DialogOptions = {}): Promise<void> => {
      await open('alert', message, options);
    },
  };
}

export type Dialogs = ReturnType<typeof createDialogs>;
