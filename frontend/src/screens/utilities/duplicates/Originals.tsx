// The folders marked as holding the originals of the search: their copies are never ticked,
// and a set wholly inside them offers nothing for removal. Remembered per searched folder.
import { store } from '../../../store';

export function Originals() {
  const duplicates = store.duplicates;
  const { originals, searching } = duplicates.state.value;
  return (
    <div class="card dup-originals" data-testid="duplicates-originals">
      <span class="dup-actions-label">Originals:</span>
      {originals.length === 0 ? (
        <span class="muted small">No folder marked. Copies in a folder of originals are never selected.</span>
      ) : (
        <ol class="dup-originals-list">
          {originals.map((folder) => (
            <li key={folder} class="dup-original-folder" data-testid="duplicates-original-folder" data-path={folder}>
              <span class="dup-original-text" title={folder}>
                {folder}
              </span>
              <button
                type="button"
                class="btn btn-ghost btn-small"
                disabled={searching}
                aria-label={`Remove ${folder} from the originals`}
                onClick={() => void duplicates.removeOriginals(folder)}
              >
                Remove
              </button>
            </li>
          ))}
        </ol>
      )}
      <button type="button" class="btn btn-ghost btn-small" disabled={searching} data-testid="duplicates-add-originals" onClick={() => void duplicates.addOriginals()}>
        Mark a folder of originals…
      </button>
    </div>
  );
}
