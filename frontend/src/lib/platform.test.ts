import { describe, expect, it } from 'vitest';
import { trashName } from './platform';

describe('trashName', () => {
  it.each<[string | undefined, string, string]>([
    ['windows', 'Mozilla/5.0 (X11; Linux x86_64)', 'Recycle Bin'],
    ['linux', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Trash'],
    [undefined, 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Recycle Bin'],
    [undefined, 'Mozilla/5.0 (X11; Linux x86_64)', 'Trash'],
  ])('platform %s, agent %s -> %s', (platform, agent, name) => {
    expect(trashName(platform, agent)).toBe(name);
  });
});
