import { describe, expect, it } from 'vitest';
import { defaultAutoSettings, draftOf, settingsOf } from './automatic';
import { sizeUnits } from './format';

describe('the automatic cleaning form', () => {
  it('goes from settings to the form and back unchanged', () => {
    const cases = [
      defaultAutoSettings,
      { ...defaultAutoSettings, enabled: true, schedule: 'daily' as const, low_space: true, low_space_below: { bytes: 20 * sizeUnits().base ** 3 } },
      { ...defaultAutoSettings, removal: 'trash' as const, trash_expiry: true, trash_expiry_days: 7, login_check: true },
    ];
    for (const s of cases) expect(settingsOf(draftOf(s))).toEqual({ settings: s });
  });

  it('refuses what cannot be saved, and says why', () => {
    const d = draftOf(defaultAutoSettings);
    const cases: [Partial<typeof d>, string][] = [
      [{ lowSpace: true, amount: '0' }, 'The free space share must be a whole number from 1 to 99 percent.'],
      [{ lowSpace: true, amount: '100' }, 'The free space share must be a whole number from 1 to 99 percent.'],
      [{ lowSpace: true, amount: '5.5' }, 'The free space share must be a whole number from 1 to 99 percent.'],
      [{ lowSpace: true, unit: 'GB', amount: '' }, 'The free space size must be at least 1 GB.'],
      [{ trashExpiry: true, trashDays: '0' }, 'The days in the Trash must be a whole number from 1 to 3650.'],
      [{ enabled: true, schedule: 'none', lowSpace: false }, 'Choose a schedule or a free space threshold, or both.'],
    ];
    for (const [part, error] of cases) expect(settingsOf({ ...d, ...part })).toEqual({ error });
    // Fields of an option that is off do not stop a save.
    expect('settings' in settingsOf({ ...d, lowSpace: false, amount: 'x', trashExpiry: false, trashDays: '' })).toBe(true);
  });
});
