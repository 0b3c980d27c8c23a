// "Automatic cleaning": when Klarix cleans with nobody looking, what, and how. Rendered by the
// settings page; the schedule itself (systemd timers, a login check, a Task Scheduler task) is
// put in place by the back end when the section is saved.
import { useEffect, useState } from 'preact/hooks';
import { backend } from '../../api/client';
import type { AutomaticReply } from '../../api/types';
import { Checkbox, Spinner } from '../../components/ui';
import { draftOf, settingsOf, type AutoDraft } from '../../lib/automatic';
import { errorText } from '../../lib/format';
import { recordTime } from '../../lib/history';
import { store } from '../../store';

type AutomaticClient = Pick<typeof backend, 'automaticGet' | 'automaticSet'>;

export function AutomaticCleaning({ client = backend }: { client?: AutomaticClient }) {
  const [reply, setReply] = useState<AutomaticReply | null>(null);
  const [draft, setDraft] = useState<AutoDraft | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);

  useEffect(() => {
    client.automaticGet().then(
      (r) => {
        setReply(r);
        setDraft(draftOf(r.settings));
      },
      (e) => setError(errorText(e)),
    );
  }, [client]);

  const set = (part: Partial<AutoDraft>) => {
    setSaved(false);
    setDraft((d) => (d === null ? d : { ...d, ...part }));
  };
  const text = (e: Event) => (e.currentTarget as HTMLInputElement | HTMLSelectElement).value;

  async function save(next: AutoDraft) {
    const checked = settingsOf(next);
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const r = await client.automaticSet(checked.settings);
      setReply(r);
      setDraft(draftOf(r.settings));
      setSaved(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  const schedule = reply?.schedule;
  // The Recycle Bin keeps its deletion dates to itself: the expiry reads the freedesktop Trash's.
  const expiryAvailable = store.appInfo.value?.platform !== 'windows';
  const lastRun = [reply?.last_scheduled, reply?.last_low_space].filter((t): t is string => t !== null && t !== undefined).sort().at(-1);

  return (
    <section class="card settings-card automatic" aria-labelledby="automatic-title" data-testid="settings-automatic">
      <h2 class="settings-title" id="automatic-title">
        Automatic cleaning
      </h2>
      <p class="muted small">
        Klarix can clean caches and temporary files on a schedule and when the system drive runs low on space, without being
        opened. Old Downloads, folders you added, crash reports, logs and the Trash are never cleaned automatically; kept files
        and unticked areas stay.
      </p>
      {draft === null && error === null && <Spinner size={36} />}
      {draft !== null && (
        <form
          class="automatic-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save(draft);
          }}
        >
          <label class="automatic-line">
            <Checkbox checked={draft.enabled} onChange={(v) => set({ enabled: v })} label="Clean automatically" testid="automatic-enabled" />
            <b>Clean automatically</b>
          </label>
          <fieldset class="automatic-group" disabled={!draft.enabled}>
            <legend>When</legend>
            <label class="automatic-line">
              <span>On a schedule</span>
              <select class="text-field automatic-select" value={draft.schedule} data-testid="automatic-schedule" onChange={(e) => set({ schedule: text(e) as AutoDraft['schedule'] })}>
                <option value="daily">Every day</option>
                <option value="weekly">Every week</option>
                <option value="monthly">Every month</option>
                <option value="none">Not on a schedule</option>
              </select>
            </label>
            <label class="automatic-line">
              <Checkbox checked={draft.lowSpace} onChange={(v) => set({ lowSpace: v })} label="When free space falls below" testid="automatic-low-space" disabled={!draft.enabled} />
              <span>When free space on the system drive falls below</span>
              <input
                class="text-field automatic-number"
                type="number"
                min={1}
                step={1}
                value={draft.amount}
                disabled={!draft.enabled || !draft.lowSpace}
                aria-label="Free space threshold"
                data-testid="automatic-amount"
                onInput={(e) => set({ amount: text(e) })}
              />
              <select class="text-field automatic-select automatic-unit" value={draft.unit} disabled={!draft.enabled || !draft.lowSpace} aria-label="Unit" data-testid="automatic-unit" onChange={(e) => set({ unit: text(e) as AutoDraft['unit'] })}>
                <option value="percent">%</option>
                <option value="GB">GB</option>
              </select>
            </label>
            <p class="muted small automatic-note">Free space is checked every hour; a clean for low space runs at most once a day.</p>
          </fieldset>
          <fieldset class="automatic-group" disabled={!draft.enabled}>
            <legend>How</legend>
            <label class="automatic-line">
              <input type="radio" name="automatic-removal" checked={draft.removal === 'delete'} data-testid="automatic-delete" onChange={() => set({ removal: 'delete' })} />
              <span>Delete for good (caches rebuild; moving them to the Trash would only fill it)</span>
            </label>
            <label class="automatic-line">
              <input type="radio" name="automatic-removal" checked={draft.removal === 'trash'} data-testid="automatic-trash" onChange={() => set({ removal: 'trash' })} />
              <span>Move to the Trash</span>
            </label>
          </fieldset>
          <fieldset class="automatic-group" disabled={!draft.enabled || !expiryAvailable}>
            <legend>Trash</legend>
            {!expiryAvailable && <p class="muted small automatic-note">Not available for the Recycle Bin yet.</p>}
            <label class="automatic-line">
              <Checkbox checked={draft.trashExpiry} onChange={(v) => set({ trashExpiry: v })} label="Empty old items from the Trash" testid="automatic-trash-expiry" disabled={!draft.enabled} />
              <span>Empty items that have been in the Trash for more than</span>
              <input
                class="text-field automatic-number"
                type="number"
                min={1}
                step={1}
                value={draft.trashDays}
                disabled={!draft.enabled || !draft.trashExpiry}
                aria-label="Days in the Trash"
                data-testid="automatic-trash-days"
                onInput={(e) => set({ trashDays: text(e) })}
              />
              <span>days</span>
            </label>
          </fieldset>
          <div class="automatic-actions">
            <button type="submit" class="btn btn-primary" disabled={busy} data-testid="automatic-save">
              {busy ? 'Saving…' : 'Save'}
            </button>
            {saved && !busy && (!draft.enabled || schedule?.active) && (
              <span class="muted small" data-testid="automatic-saved">
                Saved.
              </span>
            )}
          </div>
        </form>
      )}
      {error !== null && (
        <div class="custom-folders-error" role="alert" data-testid="automatic-error">
          {error}
        </div>
      )}
      {schedule && draft !== null && (
        <div class={`automatic-status${draft.enabled && !schedule.active ? ' automatic-status-warn' : ''}`} data-testid="automatic-status" data-scheduler={schedule.scheduler}>
          <span>{schedule.message}</span>
          {schedule.login_check_offered && (
            <button
              type="button"
              class="btn btn-ghost btn-small"
              disabled={busy}
              data-testid="automatic-login-check"
              onClick={() => {
                const next = { ...draft, loginCheck: true };
                setDraft(next);
                void save(next);
              }}
            >
              Check at each login instead
            </button>
          )}
          {lastRun && <span class="muted small">{`Last automatic clean: ${recordTime(lastRun)}`}</span>}
        </div>
      )}
    </section>
  );
}
