// The "Automatic cleaning" settings as the form edits them, and back: pure helpers, tested
// beside this file.
import type { AutoSettings } from '../api/types';
import { sizeUnits } from './format';

export interface AutoDraft {
  enabled: boolean;
  schedule: AutoSettings['schedule'];
  lowSpace: boolean;
  /** The threshold as typed, in percent of the drive or in GB. */
  amount: string;
  unit: 'percent' | 'GB';
  removal: AutoSettings['removal'];
  trashExpiry: boolean;
  trashDays: string;
  loginCheck: boolean;
}

// A gigabyte in the units the page writes sizes in, so the threshold typed reads as the figures shown.
const gb = (): number => sizeUnits().base ** 3;

/** The settings of a new user: off, weekly, 10 % free space, for good, Trash expiry off at 30 days. */
export const defaultAutoSettings: AutoSettings = {
  enabled: false,
  schedule: 'weekly',
  low_space: false,
  low_space_below: { percent: 10 },
  removal: 'delete',
  trash_expiry: false,
  trash_expiry_days: 30,
  login_check: false,
};

export function draftOf(s: AutoSettings): AutoDraft {
  const below = s.low_space_below;
  const inBytes = 'bytes' in below;
  return {
    enabled: s.enabled,
    schedule: s.schedule,
    lowSpace: s.low_space,
    amount: inBytes ? String(Math.max(1, Math.round(below.bytes / gb()))) : String(below.percent),
    unit: inBytes ? 'GB' : 'percent',
    removal: s.removal,
    trashExpiry: s.trash_expiry,
    trashDays: String(s.trash_expiry_days),
    loginCheck: s.login_check,
  };
}

const whole = (text: string): number | null => (/^\s*\d+\s*$/.test(text) ? Number(text) : null);

/** The settings the form says, or why it cannot be saved. */
export function settingsOf(d: AutoDraft): { settings: AutoSettings } | { error: string } {
  const amount = whole(d.amount);
  if (d.lowSpace) {
    if (d.unit === 'percent' && (amount === null || amount < 1 || amount > 99))
      return { error: 'The free space share must be a whole number from 1 to 99 percent.' };
    if (d.unit === 'GB' && (amount === null || amount < 1)) return { error: 'The free space size must be at least 1 GB.' };
  }
  const days = whole(d.trashDays);
  if (d.trashExpiry && (days === null || days < 1 || days > 3650))
    return { error: 'The days in the Trash must be a whole number from 1 to 3650.' };
  if (d.enabled && d.schedule === 'none' && !d.lowSpace)
    return { error: 'Choose a schedule or a free space threshold, or both.' };
  const below =
    amount === null || amount < 1
      ? { percent: 10 }
      : d.unit === 'GB'
        ? { bytes: amount * gb() }
        : { percent: Math.min(amount, 99) };
  return {
    settings: {
      enabled: d.enabled,
      schedule: d.schedule,
      low_space: d.lowSpace,
      low_space_below: below,
      removal: d.removal,
      trash_expiry: d.trashExpiry,
      trash_expiry_days: days === null || days < 1 || days > 3650 ? 30 : days,
      login_check: d.loginCheck,
    },
  };
}
