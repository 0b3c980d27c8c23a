// Starts the Windows build's klarix.exe under Wine with the test-only switch that makes it print
// its start address instead of opening a browser, and tells the tests where it listens.
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.KLARIX_WINDOWS_BUILD_DIR ?? path.join(repo, 'build/windows');
export const wineRoot = process.env.KLARIX_WINE_ROOT ?? path.join(repo, 'build/wine');
export const screenshotDir = path.join(buildDir, 'e2e-windows-screenshots');

// The browser used to drive the page: Debian's Chromium, the same engine as Edge.
export const chromiumOptions = {
  executablePath: process.env.KLARIX_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
};

/** A scratch folder the Windows program sees as Z:\…; removed by `remove()`. */
export function scratch(name) {
  const dir = path.join(wineRoot, 'e2e-scratch', `${name}-${process.pid}`);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** The Windows path of a host path under Wine's Z: drive. */
export const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;

/** Starts klarix.exe under Wine; `env` adds variables for it (test switches). */
export async function startHost(env = {}) {
  const child = spawn(path.join(repo, 'scripts/wine-run'), [path.join(buildDir, 'klarix.exe')], {
    cwd: '/',
    env: { ...process.env, ...env, KLARIX_WINE_ROOT: wineRoot, KLARIX_PRINT_START_URL: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`klarix.exe printed no address: ${stderr}`)), 180_000);
    child.stdout.on('data', (d) => {
      stdout += d;
      const newline = stdout.indexOf('\n');
      if (newline >= 0) {
        clearTimeout(timer);
        resolve(stdout.slice(0, newline));
      }
    });
    exited.then((code) => reject(new Error(`klarix.exe ended (${code}) before listening: ${stderr}`)));
  });
  const parsed = new URL(url);
  const encodedKey = parsed.hash.replace(/^#key=/, '');
  let running = true;
  exited.then(() => (running = false));
  return {
    url,
    origin: parsed.origin,
    port: Number(parsed.port),
    key: decodeURIComponent(encodedKey),
    encodedKey,
    exited,
    get running() {
      return running;
    },
    output: () => ({ stdout, stderr }),
    async close() {
      if (running) child.kill('SIGTERM');
      await exited;
    },
  };
}
