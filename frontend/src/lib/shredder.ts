// What the shredder view says. The passes follow the DoD 5220.22-M pattern (zeros, ones,
// random); no text claims a certification or compliance that nobody has granted.

export const SHRED_RUNNING = 'Overwriting file sectors (Pass 1: 0x00, Pass 2: 0xFF, Pass 3: Random)...';

export const SHRED_SUBTITLE =
  'Multi-pass permanent deletion: the file is overwritten following the DoD 5220.22-M pattern (zeros, ones, random), then deleted.';

export const SHRED_MEDIA_NOTE =
  'On SSDs and copy-on-write file systems the drive may keep old copies of the data that overwriting cannot reach.';

/** The irreversible question, with the path as typed and the size the checks found. */
export function shredQuestion(typed: string, size: string): string {
  return [
    'CAUTION: Secure deletion is IRREVERSIBLE.',
    '',
    `"${typed}" (${size}) will be overwritten 3 times with zeros, ones, and random bytes, then destroyed.`,
    '',
    'Proceed?',
  ].join('\n');
}

export const shredSuccess = (size: string): string =>
  `Successfully shredded ${size}! The file was overwritten 3 times following the DoD 5220.22-M pattern (zeros, ones, random) and deleted.`;
