import { describe, expect, it } from 'vitest';
import { advance, DONE_STATUS, randomStep, START_STATUS, statusFor, tickLit, TICKS } from './installer';

const litCount = (progress: number) => Array.from({ length: TICKS }, (_, i) => tickLit(progress, i)).filter(Boolean).length;

describe('tickLit', () => {
  it.each([
    [0, 0],
    [8, 1], // any progress lights tick 0
    [9, 2],
    [50, 6], // ticks 0 to 5
    [99, 12],
    [100, 12],
  ])('progress %s lights %s ticks', (progress, lit) => {
    expect(litCount(progress)).toBe(lit);
  });

  it('lights ticks in order', () => {
    expect(tickLit(50, 5)).toBe(true);
    expect(tickLit(50, 6)).toBe(false);
  });
});

describe('statusFor', () => {
  it.each([
    [0, START_STATUS],
    [24, START_STATUS],
    [25, 'Unpacking high-performance cleaning engine…'],
    [49, 'Unpacking high-performance cleaning engine…'],
    [50, 'Setting up registry and cache diagnostic modules…'],
    [74, 'Setting up registry and cache diagnostic modules…'],
    [75, 'Finalizing secure file shredder and privacy guard…'],
    [99, 'Finalizing secure file shredder and privacy guard…'],
    [100, DONE_STATUS],
  ])('progress %s -> %s', (progress, status) => {
    expect(statusFor(progress, START_STATUS)).toBe(status);
  });
});

describe('steps', () => {
  it.each([
    [0, 4],
    [0.999999, 11],
    [0.5, 8],
  ])('random %s gives a step of %s', (r, step) => {
    expect(randomStep(r)).toBe(step);
  });

  it.each([
    [0, 4, 4],
    [95, 11, 100],
    [100, 4, 100],
  ])('%s + %s -> %s', (p, step, next) => {
    expect(advance(p, step)).toBe(next);
  });
});
