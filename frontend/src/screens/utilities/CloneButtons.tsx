// Beside "Move selected to Trash": the ticked copies become clones of the copy that stays, where
// the file system can share data, or hard links to it behind a warning. Every file keeps its
// name; only the space goes.
import { useEffect } from 'preact/hooks';
import { clonesOffered } from '../../lib/clones';
import { store } from '../../store';

export function CloneButtons() {
  const { groups, selected, moving } = store.duplicates.state.value;
  const { offers, replacing } = store.clones.state.value;
  useEffect(() => {
    void store.clones.check(groups);
  }, [groups]);
  const ticked = new Set(selected);
  const offered = clonesOffered(groups, ticked, offers);
  const touched = groups.filter((g) => g.files.some((f) => ticked.has(f)));
  const why = touched.map((g) => offers.get(g.hash)?.reason ?? '').find((r) => r !== '') ?? '';
  const busy = replacing || moving || selected.length === 0;

  async function replace(how: 'clone' | 'hard_link') {
    const done = await store.clones.replace(groups, ticked, how);
    for (const path of done) if (new Set(store.duplicates.state.value.selected).has(path)) store.duplicates.toggle(path);
  }

  return (
    <>
      <button
        type="button"
        class="btn btn-ghost btn-small"
        disabled={busy || !offered}
        title={offered || selected.length === 0 ? 'Each copy keeps its name and bytes, and shares the kept file’s data' : why}
        data-testid="duplicates-clone"
        onClick={() => void replace('clone')}
      >
        {replacing ? 'Replacing…' : 'Replace with clones'}
      </button>
      <button type="button" class="btn btn-ghost btn-small" disabled={busy} data-testid="duplicates-hard-link" onClick={() => void replace('hard_link')}>
        Hard links…
      </button>
    </>
  );
}

/** What the last replacement came to. */
export function CloneNotice() {
  const { notice } = store.clones.state.value;
  if (notice === '') return null;
  return (
    <div class="card notice-card dup-notice" role="status" data-testid="duplicates-clone-notice">
      <span>{notice}</span>
    </div>
  );
}
