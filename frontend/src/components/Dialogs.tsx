// The page's own modal confirmations and messages (see store/dialogs.ts).
import { useRef } from 'preact/hooks';
import { DIALOG_TITLE, type DialogRequest, type Dialogs } from '../store/dialogs';
import { useFocusTrap } from './focus';

export function DialogHost({ dialogs }: { dialogs: Dialogs }) {
  const current = dialogs.queue.value[0];
  if (!current) return null;
  // Keyed by request, so each dialog gets its own focus handling.
  return <Dialog key={current.id} request={current} />;
}

function Dialog({ request }: { request: DialogRequest }) {
  const panel = useRef<HTMLDivElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  // What cannot be undone is never one key press away: there focus starts on "Cancel", so Enter
  // closes the dialog. Elsewhere it starts on the agreeing button, as in the system's own boxes.
  // Esc cancels either way.
  const safeFirst = request.kind === 'confirm' && request.danger === true;
  useFocusTrap(panel, () => request.settle(false), safeFirst ? cancelButton : confirmButton);

  const lines = request.message.split('\n');
  return (
    <div class="overlay dialog-overlay" data-testid="dialog-overlay">
      <div
        ref={panel}
        class="card dialog"
        role={request.kind === 'confirm' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby={`dialog-title-${request.id}`}
        aria-describedby={`dialog-text-${request.id}`}
        data-testid="dialog"
        data-kind={request.kind}
        tabIndex={-1}
        onKeyDown={(e) => {
          // Enter outside the buttons (on the panel itself) takes the button focus starts on.
          if (e.key === 'Enter' && e.target === panel.current) {
            e.preventDefault();
            request.settle(!safeFirst);
          }
        }}
      >
        <h2 class="dialog-title" id={`dialog-title-${request.id}`}>
          {DIALOG_TITLE}
        </h2>
        <div class="dialog-text" id={`dialog-text-${request.id}`} data-testid="dialog-text">
          {lines.map((line, i) => (line === '' ? <br key={i} /> : <p key={i}>{line}</p>))}
        </div>
        <div class="dialog-buttons">
          {request.kind === 'confirm' && (
            <button ref={cancelButton} type="button" class="btn" data-testid="dialog-cancel" onClick={() => request.settle(false)}>
              Cancel
            </button>
          )}
          <button
            ref={confirmButton}
            type="button"
            class={`btn ${request.danger ? 'btn-danger' : 'btn-primary'}`}
            data-testid="dialog-confirm"
            onClick={() => request.settle(true)}
          >
            {request.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
