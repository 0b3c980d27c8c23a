import { describe, expect, it } from 'vitest';
import type { CloneOffer, DuplicateGroup } from '../api/types';
import { clonesOffered, sharingRequests } from './clones';

const groups: DuplicateGroup[] = [
  { hash: 'a', size: 10, files: ['/x/1', '/x/2', '/x/3'], modified: [100, 200, 300] },
  { hash: 'b', size: 5, files: ['/y/1', '/y/2'], modified: [7, 8] },
];
const offers = new Map<string, CloneOffer>([
  ['a', { clone: true, reason: '', ids: ['i1', 'i2', 'i3'] }],
  ['b', { clone: false, reason: 'This file system cannot share data between files.', ids: ['j1', 'j2'] }],
]);

describe('sharing requests', () => {
  it('keeps the first unticked copy and sends each ticked one as listed, with its id', () => {
    expect(sharingRequests(groups, new Set(['/x/1', '/x/3']), offers)).toEqual([
      {
        kept: '/x/2',
        copies: [
          { path: '/x/1', size: 10, modified: 100, id: 'i1' },
          { path: '/x/3', size: 10, modified: 300, id: 'i3' },
        ],
      },
    ]);
  });

  it('leaves out a set whose copies are all ticked, or without an offer', () => {
    expect(sharingRequests(groups, new Set(['/y/1', '/y/2']), offers)).toEqual([]);
    expect(sharingRequests(groups, new Set(['/x/2']), new Map())).toEqual([]);
  });

  it('offers clones only when every touched set can take them', () => {
    expect(clonesOffered(groups, new Set(['/x/2']), offers)).toBe(true);
    expect(clonesOffered(groups, new Set(['/x/2', '/y/2']), offers)).toBe(false);
    expect(clonesOffered(groups, new Set(), offers)).toBe(false);
  });
});
