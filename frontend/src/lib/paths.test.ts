import { describe, expect, it } from 'vitest';
import { pathPieces } from './paths';

describe('pathPieces', () => {
  it.each([
    ['/home/tavrin/.cache/mesa_shader_cache/index', ['/', 'home/', 'tavrin/', '.cache/', 'mesa_shader_cache/', 'index']],
    ['C:\\Users\\Tavrin\\Pictures\\', ['C:\\', 'Users\\', 'Tavrin\\', 'Pictures\\']],
    ['a-very-long-file-name-without-separators.jpg', ['a-very-long-file-name-without-separators.jpg']],
    ['//server/share', ['//', 'server/', 'share']],
    ['', []],
  ])('%s', (path, pieces) => {
    expect(pathPieces(path)).toEqual(pieces);
    expect(pathPieces(path).join('')).toBe(path);
  });
});
