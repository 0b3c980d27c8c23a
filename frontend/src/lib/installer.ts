// The installer preview's simulated progress. It installs nothing; these rules only decide
// what the animation shows.

export const TICKS = 12;
export const START_STATUS = 'Preparing to install Klarix…';
export const DONE_STATUS = 'Installation complete! Launching Klarix…';

/** Tick i of the twelve is lit once the progress has passed its share of the circle. */
export const tickLit = (progress: number, i: number): boolean => (progress / 100) * TICKS > i;

/** The status line for a progress value; below 25 % the current line stays. */
export function statusFor(progress: number, current: string): string {
  if (progress >= 100) return DONE_STATUS;
  if (progress >= 75) return 'Finalizing secure file shredder and privacy guard…';
  if (progress >= 50) return 'Setting up registry and cache diagnostic modules…';
  if (progress >= 25) return 'Unpacking high-performance cleaning engine…';
  return current;
}

/** A random step of 4 to 11 percent, each equally likely. `random` is in [0, 1). */
export const randomStep = (random: number = Math.random()): number => 4 + Math.floor(random * 8);

/** One tick of the timer: the new progress, capped at 100. */
export const advance = (progress: number, step: number): number => Math.min(100, progress + step);
