// Percentages shown for memory and disk use.

/** used / total as a whole percentage, halves rounded upward; 0 when there is no total. */
export function usedPercent(used: number, total: number): number {
  if (!(total > 0) || !Number.isFinite(used)) return 0;
  // Multiplying first keeps exact ties exact (85.5 stays 85.5 instead of 85.4999…).
  return Math.round((used * 100) / total);
}

/** Above this share of memory in use the memory view warns. */
export const MEMORY_PRESSURE_PERCENT = 85;

export const isUnderPressure = (percent: number): boolean => percent > MEMORY_PRESSURE_PERCENT;

/** A bar's fill relative to the first (largest) entry, as a percentage of the track. */
export function shareOfLargest(bytes: number, largest: number): number {
  if (!(largest > 0)) return 0;
  return Math.min(100, (bytes / largest) * 100);
}
