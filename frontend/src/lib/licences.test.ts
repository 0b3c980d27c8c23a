import { describe, expect, it } from 'vitest';
import packageText from '../../package.json?raw';
import { SHIPPED_LIBRARIES } from './licences';

describe('shipped libraries', () => {
  it('name every library the page depends on, each with its licence text', () => {
    const pkg = JSON.parse(packageText) as { dependencies: Record<string, string> };
    const listed = SHIPPED_LIBRARIES.map((l) => l.name);
    for (const dependency of Object.keys(pkg.dependencies)) {
      const name = dependency === 'preact' ? 'Preact' : dependency;
      expect(listed).toContain(name);
    }
  });

  it.each(SHIPPED_LIBRARIES.map((l) => [l.name, l] as const))('%s carries its licence as installed', (_, library) => {
    // The grant of both licences, not a summary of it.
    expect(library.text).toMatch(/Permission (is hereby granted|to use, copy, modify)/);
    expect(library.text.length).toBeGreaterThan(600);
  });
});
