// A path split for display: the file name, which tells copies apart at a glance, and the folder
// it lies in.

export interface SplitPath {
  name: string;
  folder: string;
}

/** Splits at the last separator of either kind; a path without one is all name. */
export function splitPath(path: string): SplitPath {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return { name: path, folder: '' };
  // The root keeps its separator ("/", "C:\") so that it still reads as a folder.
  const folder = path.slice(0, cut) === '' || /^[A-Za-z]:$/.test(path.slice(0, cut)) ? path.slice(0, cut + 1) : path.slice(0, cut);
  return { name: path.slice(cut + 1), folder };
}

/**
 * Cuts a text to at most `limit` UTF-16 units by taking out its middle, so that both the start
 * of a folder and the folder that holds the file stay readable. The result is exactly `limit`
 * long when cut.
 */
export function shortenMiddle(text: string, limit: number): string {
  if (text.length <= limit) return text;
  if (limit < 3) return text.slice(0, limit);
  const keep = limit - 1;
  const head = Math.ceil(keep / 2);
  return `${text.slice(0, head)}\u2026${text.slice(text.length - (keep - head))}`;
}

/**
 * A path cut after each separator, so that a line may break there and not inside a name: the
 * pieces joined are the path again.
 */
export function pathPieces(path: string): string[] {
  return path.match(/[^/\\]*(?:[/\\]+|$)/g)?.filter((piece) => piece !== '') ?? [];
}
