import { describe, expect, it } from 'vitest';
import { breachUrl, interpretAnswer, isAcceptableAddress, type BreachResult } from './breach';

describe('isAcceptableAddress', () => {
  it.each([
    ['', false],
    ['   ', false],
    ['no-at-sign', false],
    ['a@b', true],
    ['  a@b.example  ', true],
  ])('%j -> %s', (text, ok) => {
    expect(isAcceptableAddress(text)).toBe(ok);
  });
});

describe('breachUrl', () => {
  it('trims and encodes the address', () => {
    expect(breachUrl('  a+b@c.example ')).toBe(
      'https://haveibeenpwned.com/api/v3/breachedaccount/a%2Bb%40c.example?truncateResponse=false',
    );
  });
});

describe('interpretAnswer', () => {
  it.each<[string, { status: number; body: string } | null, BreachResult]>([
    ['no answer', null, { kind: 'unreachable' }],
    ['404', { status: 404, body: '' }, { kind: 'clean' }],
    ['401', { status: 401, body: '' }, { kind: 'status', status: 401 }],
    ['500', { status: 500, body: '' }, { kind: 'status', status: 500 }],
    [
      '200 with titles, falling back to names',
      { status: 200, body: '[{"Name":"Adobe","Title":"Adobe"},{"Name":"Li","Title":""},{"Name":"X"}]' },
      { kind: 'found', count: 3, names: ['Adobe', 'Li', 'X'] },
    ],
    ['200 with an unreadable body', { status: 200, body: '<html>' }, { kind: 'unreachable' }],
    ['200 with something other than a list', { status: 200, body: '{}' }, { kind: 'unreachable' }],
  ])('%s', (_, answer, result) => {
    expect(interpretAnswer(answer)).toEqual(result);
  });
});
