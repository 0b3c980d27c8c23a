// What both package suites share: running a program and reading its output, and the version the
// build was configured with (the project's version, from which every package takes its own).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** Runs a program to its end; throws with its output when `check` is set and it failed. */
export function run(program, args, { check = true, ...options } = {}) {
  const result = spawnSync(program, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (result.error) throw result.error;
  if (check && result.status !== 0) {
    throw new Error(`${program} ${args.join(' ')} exited with ${result.status ?? result.signal}\n` +
      `stdout: ${result.stdout}\nstderr: ${result.stderr}`);
  }
  return result;
}

/** The project version a build folder was configured with. */
export function projectVersion(buildDir) {
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const match = /^CMAKE_PROJECT_VERSION:STATIC=(.+)$/m.exec(cache);
  if (!match) throw new Error(`no project version in ${buildDir}/CMakeCache.txt`);
  return match[1];
}

/** The single line of JSON a klarix-cli run printed on stdout. */
export function reply(result) {
  return JSON.parse(result.stdout.trim());
}
