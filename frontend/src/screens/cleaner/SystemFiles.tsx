// The "System files" group below the user's categories: the system's own junk, measured with
// the scan and cleaned only by its own button, through the administrator's step.
import type { SystemItemClean, SystemItemScan } from '../../api/types';
import { ShieldIcon } from '../../components/icons';
import { Checkbox } from '../../components/ui';
import { formatBytes } from '../../lib/format';
import {
  chosenBytes,
  chosenItems,
  NOT_AVAILABLE_TEXT,
  offeredItems,
  resultText,
  sizeText,
  unavailableItems,
} from '../../lib/systemFiles';
import { store } from '../../store';
import type { SystemState } from '../../store/system';

function itemState(state: SystemState, id: string): 'waiting' | 'cleaning' | 'done' | null {
  if (state.phase !== 'cleaning') return null;
  const at = state.cleaning.indexOf(id);
  if (at < 0) return null;
  if (at < state.done) return 'done';
  return at === state.done ? 'cleaning' : 'waiting';
}

function ItemRow({ item, state, result }: { item: SystemItemScan; state: SystemState; result: SystemItemClean | undefined }) {
  const { setSelected } = store.system;
  const busy = state.phase === 'cleaning' || state.phase === 'scanning';
  const progress = itemState(state, item.id);
  return (
    <div class="system-item" data-testid={`system-${item.id}`}>
      <Checkbox
        checked={state.selection[item.id] === true}
        disabled={busy}
        onChange={(v) => setSelected(item.id, v)}
        label={`Select ${item.name}`}
        testid={`system-${item.id}-checkbox`}
      />
      <div class="system-item-text">
        <div class="category-name">{item.name}</div>
        <div class="muted small">{item.description}</div>
        {!item.selected_by_default && (
          <div class="small category-warning" data-testid={`system-${item.id}-takes-away`}>
            {item.takes_away}
          </div>
        )}
        {result && (
          <div class="small system-result" data-testid={`system-${item.id}-result`}>
            {resultText(result)}
            {result.errors.map((e) => (
              <div key={e} class="muted small">
                {e}
              </div>
            ))}
          </div>
        )}
      </div>
      <div class="system-item-size" data-testid={`system-${item.id}-size`}>
        {progress === 'cleaning' ? <span class="small" data-testid={`system-${item.id}-cleaning`}>Cleaning…</span> : progress === 'waiting' ? <span class="muted small">Waiting…</span> : sizeText(item)}
      </div>
    </div>
  );
}

export function SystemFilesGroup() {
  const state = store.system.state.value;
  const offered = offeredItems(state.items);
  const unavailable = unavailableItems(state.items);
  const chosen = chosenItems(state.items, state.selection);
  const bytes = chosenBytes(state.items, state.selection);
  const resultOf = (id: string) => state.results.find((r) => r.id === id);
  return (
    <div class="card system-files" data-testid="system-files">
      <div class="system-files-head">
        <ShieldIcon size={18} />
        <span class="section-label">System files</span>
        <span class="muted small">Cleaning them needs an administrator's permission.</span>
      </div>
      {state.phase === 'scanning' && (
        <div class="muted small" data-testid="system-scanning">
          Measuring system files…
        </div>
      )}
      {offered.map((item) => (
        <ItemRow key={item.id} item={item} state={state} result={resultOf(item.id)} />
      ))}
      {unavailable.length > 0 && (
        <div class="muted small" data-testid="system-unavailable">
          {`${NOT_AVAILABLE_TEXT}: ${unavailable.map((i) => i.name).join(', ')}`}
        </div>
      )}
      {state.message !== null && (
        <div class="small category-warning" role="status" data-testid="system-message">
          {state.message}
        </div>
      )}
      {state.phase === 'cleaning' && (
        <div class="muted small" data-testid="system-progress">
          {`Cleaning system files: ${state.done} of ${state.cleaning.length} done`}
        </div>
      )}
      <div class="system-files-foot">
        {offered.some((i) => i.size === 'needs_access') && (
          <button
            type="button"
            class="btn btn-ghost"
            data-testid="system-measure-button"
            disabled={state.phase === 'cleaning' || state.phase === 'scanning'}
            onClick={() => void store.system.scan(true)}
          >
            Measure with permission…
          </button>
        )}
        <span class="spacer" />
        <span class="dock-selected" data-testid="system-selected-bytes">
          {chosen.length > 0 ? `${formatBytes(bytes)} selected` : ''}
        </span>
        <button
          type="button"
          class="btn btn-danger"
          data-testid="system-clean-button"
          disabled={chosen.length === 0 || state.phase === 'cleaning' || state.phase === 'scanning'}
          onClick={() => void store.system.clean()}
        >
          Clean system files…
        </button>
      </div>
    </div>
  );
}
