// A small W3C WebDriver client and the set-up shared by the end-to-end suites: a scratch home
// for the application, WebKitWebDriver started with that environment, one session on the real
// klarix window.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const repo = path.resolve(import.meta.dirname, '../..');
export const buildDir = process.env.KLARIX_BUILD_DIR ?? path.join(repo, 'build/linux');
export const screenshotDir = path.join(buildDir, 'e2e-screenshots');

// The accessibility checker, from the page's own npm packages.
let axeText;
function axeSource() {
  axeText ??= readFileSync(path.join(repo, 'frontend/node_modules/axe-core/axe.min.js'), 'utf8');
  return axeText;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A home of its own with the XDG folders inside, so the application never sees the real one.
// The scratch lives under the build folder: GLib will not trash files on tmpfs.
export function scratchHome(name) {
  const base = path.join(buildDir, 'e2e-homes');
  mkdirSync(base, { recursive: true });
  const home = mkdtempSync(path.join(base, `${name}-`));
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_DIRS: path.join(home, 'etc-xdg'),
    XDG_DATA_DIRS: '/usr/share',
    TMPDIR: path.join(home, 'tmp'),
  };
  for (const dir of [env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME, env.XDG_DATA_HOME,
    env.XDG_CONFIG_DIRS, env.TMPDIR]) mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(env.XDG_CONFIG_HOME, 'user-dirs.dirs'),
    `XDG_DOWNLOAD_DIR="$HOME/Downloads"\n`);
  mkdirSync(path.join(home, 'Downloads'), { recursive: true });
  return { home, env, remove: () => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async cmd(method, route, body) {
    const response = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${route}: ${data.value?.error}: ${data.value?.message}`);
      error.webdriver = data.value;
      throw error;
    }
    return data.value;
  }

  // Runs an async function body in the page; `done` is the last argument.
  exec(script, ...args) {
    return this.cmd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (async () => { ${script} })().then(done, (e) => done({ __error: String(e && e.message || e) }));`,
      args,
    });
  }

  run(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  async find(selector) {
    const element = await this.cmd('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(element)[0];
  }

  // What the page shows, for a failure's message: an open dialog's text and the start of the
  // main view's, so a run that failed once on a busy machine says what stood in the way.
  async pageState() {
    try {
      const state = await this.run(`const text = (e) => (e ? e.innerText.replace(/\\s+/g, ' ').trim().slice(0, 400) : null);
        return { dialog: text(document.querySelector('[data-testid="dialog"]')),
                 view: text(document.querySelector('main') ?? document.body) };`);
      return `\n  page: ${JSON.stringify(state)}`;
    } catch (error) {
      return `\n  page unreadable: ${error.message}`;
    }
  }

  // Waits until `selector` matches an element, and returns it.
  async waitFor(selector, timeout = 15000) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        return await this.find(selector);
      } catch (error) {
        if (Date.now() > end) throw new Error(`no element matches ${selector}${await this.pageState()}`);
        await sleep(100);
      }
    }
  }

  // Waits until the page function returns a truthy value, and returns it.
  async until(script, timeout = 15000, ...args) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await this.run(script, ...args);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}${await this.pageState()}`);
      await sleep(100);
    }
  }

  // Sizes the window and waits until the page has been laid out at the new size: a click
  // aimed at an element before that lands where the element was.
  async resize(width, height) {
    await this.cmd('POST', '/window/rect', { width, height });
    const rect = await this.cmd('GET', '/window/rect');
    await this.until(`return Math.abs(innerWidth - arguments[0]) <= 40`, 5000, rect.width);
    await this.nextFrames();
    return rect;
  }

  // Two frames drawn: what the last change laid out is on the screen.
  async nextFrames() {
    await this.exec(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))`);
  }

  // Waits for the dashboard's system figures and their layout: the storage card grows a line
  // when they arrive, moving the buttons below it, and a click before that lands where a
  // button was.
  async dashboardFigures() {
    await this.until(`return document.querySelector('[data-testid="storage-drive"]')?.textContent.startsWith('Drive')`, 30000);
    await this.nextFrames();
  }

  async click(selector) {
    const element = await this.waitFor(selector);
    await this.cmd('POST', `/element/${element}/click`, {});
  }

  // Clicks like a user who first scrolled the element to the middle of the window, out from
  // under anything fixed at the window's edges (the cleaner's action dock).
  async clickCentered(selector) {
    const element = await this.waitFor(selector);
    await this.run(`arguments[0].scrollIntoView({ block: 'center', inline: 'center' })`, { 'element-6066-11e4-a52e-4f735466cecf': element });
    await this.cmd('POST', `/element/${element}/click`, {});
  }

  async text(selector) {
    const element = await this.waitFor(selector);
    return this.cmd('GET', `/element/${element}/text`);
  }

  async type(selector, text) {
    const element = await this.waitFor(selector);
    await this.cmd('POST', `/element/${element}/clear`, {});
    await this.cmd('POST', `/element/${element}/value`, { text });
  }

  // The inner texts of every element that matches `selector`, in document order.
  texts(selector) {
    return this.run(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())`, selector);
  }

  // Waits until a modal dialog (alert, confirm) is open, and returns its text.
  async alertText(timeout = 15000) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        return await this.cmd('GET', '/alert/text');
      } catch (error) {
        if (error.webdriver?.error !== 'no such alert' || Date.now() > end) throw error;
        await sleep(100);
      }
    }
  }

  acceptAlert() {
    return this.cmd('POST', '/alert/accept', {});
  }

  dismissAlert() {
    return this.cmd('POST', '/alert/dismiss', {});
  }

  // The page's own dialog: waits until one is open and returns its title and text (lines
  // joined with "\n", as the page was given them).
  async dialog(timeout = 15000) {
    await this.waitFor('[data-testid="dialog"]', timeout);
    // The dialog takes the focus once it is drawn; read it after that, as a user's key would.
    await this.until(`return document.querySelector('[data-testid="dialog"]').contains(document.activeElement)`, timeout);
    return this.run(`const d = document.querySelector('[data-testid="dialog"]');
      return {
        title: d.querySelector('.dialog-title').textContent,
        text: [...d.querySelector('[data-testid="dialog-text"]').children]
          .map((e) => (e.localName === 'br' ? '' : e.textContent)).join('\\n'),
        focused: document.activeElement?.dataset.testid ?? null,
        role: d.getAttribute('role'),
        modal: d.getAttribute('aria-modal'),
      };`);
  }

  // Presses keys as the keyboard does (WebDriver key codes: Tab \uE004, Enter \uE007,
  // Escape \uE00C, Shift \uE008).
  async keys(...values) {
    const actions = [];
    for (const value of values) actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  // Answers the page's dialog with the keyboard, as a user would: Enter agrees, Escape cancels.
  async answerDialog(agree) {
    await this.waitFor('[data-testid="dialog"]');
    // A key pressed before the dialog has taken the focus would reach the field behind it.
    await this.until(`return document.querySelector('[data-testid="dialog"]').contains(document.activeElement)`);
    // Agreeing is a click on the agreeing button: in a dialog that cannot be undone, focus
    // starts on "Cancel", where Enter closes it.
    if (agree) await this.click('[data-testid="dialog-confirm"]');
    else await this.keys('\uE00C');
    await this.until(`return !document.querySelector('[data-testid="dialog"]')`);
  }

  // Runs axe-core in the page and returns the violations of impact "serious" or "critical".
  async seriousViolations() {
    if (!(await this.run(`return typeof window.axe === 'object'`))) await this.run(axeSource());
    const result = await this.exec(`const r = await axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => ({ id: v.id, impact: v.impact,
        nodes: v.nodes.map((n) => n.target.join(' ') + ' :: ' + n.failureSummary).slice(0, 5) }));`);
    if (result && result.__error) throw new Error(`axe failed: ${result.__error}`);
    return result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  }

  // Tabs through the screen from the top bar and returns every focus stop that is not fully
  // visible: outside the window, or under the fixed action dock.
  async hiddenFocusStops(limit = 80) {
    await this.run(`document.activeElement?.blur(); window.scrollTo(0, 0);`);
    const hidden = [];
    const seen = new Set();
    for (let i = 0; i < limit; i++) {
      await this.keys('\uE004');
      const stop = await this.run(`const e = document.activeElement;
        if (!e || e === document.body) return null;
        const r = e.getBoundingClientRect();
        const dock = document.querySelector('[data-testid="action-dock"]');
        const d = dock && !dock.contains(e) ? dock.getBoundingClientRect() : null;
        const under = d !== null && r.bottom > d.top && r.top < d.bottom && r.right > d.left && r.left < d.right;
        const inView = r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && r.width > 0 && r.height > 0;
        const id = e.dataset.testid || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 40) || e.localName;
        return { id, key: id + '@' + Math.round(r.top + scrollY) + ':' + Math.round(r.left), inView, under };`);
      if (!stop) continue;
      if (seen.has(stop.key)) break;
      seen.add(stop.key);
      if (!stop.inView || stop.under) hidden.push(stop);
    }
    return { hidden, stops: seen.size };
  }

  async screenshot(name) {
    const png = await this.cmd('GET', '/screenshot');
    mkdirSync(screenshotDir, { recursive: true });
    const file = path.join(screenshotDir, `${name}.png`);
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  // A screenshot once the page has painted its latest change: taken straight after a new view
  // appears, WebKit's snapshot can still show the area empty (the compositor under Xvfb lags
  // a few frames behind when the machine is busy).
  async paintedScreenshot(name) {
    // A window with nothing to repaint may deliver no frame for a long while under Xvfb: each
    // wait for a frame gives up after a second.
    const wait = `const frame = () => new Promise((r) => { requestAnimationFrame(r); setTimeout(r, 1000); });
      await frame(); await frame();
      await new Promise((r) => setTimeout(r, 250));
      await frame();`;
    try {
      await this.exec(wait);
    } catch (error) {
      // The wait is only pacing: WebKitWebDriver has (rarely, under load) answered it with
      // "Could not parse script result". Once more, then the screenshot as it is.
      if (!String(error.message).includes('Could not parse script result')) throw error;
      await this.exec(wait).catch(() => {});
    }
    return this.screenshot(name);
  }
}

// Starts WebKitWebDriver with `env` (the application inherits the driver's environment) and
// opens a session on the real window.
export async function startKlarix(env, { binary = path.join(buildDir, 'klarix'), args = [] } = {}) {
  const port = await freePort();
  // A process group of its own, which the window it starts joins: stopKlarix() can then take
  // away whatever a broken session left running.
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'ignore', 'inherit'],
    detached: true,
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const status = await fetch(`${base}/status`);
      if (status.ok) break;
    } catch {
      if (i > 100) throw new Error('WebKitWebDriver did not start');
      await sleep(100);
    }
  }
  const response = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
      },
    }),
  });
  const created = await response.json();
  if (!response.ok) {
    driver.kill();
    throw new Error(`session not created: ${JSON.stringify(created)}`);
  }
  const session = new Session(base, created.value.sessionId);
  session.driver = driver;
  session.close = async () => {
    try {
      await fetch(`${base}/session/${session.id}`, { method: 'DELETE' });
    } finally {
      driver.kill();
    }
  };
  await session.until(`return document.readyState === 'complete'`);
  return session;
}

// Closes the session and waits until the driver has gone, so that the scratch home can be
// removed without the window still writing into it.
export async function stopKlarix(session) {
  if (!session) return;
  const gone = session.driver.exitCode !== null || session.driver.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => session.driver.once('exit', resolve));
  await session.close();
  await Promise.race([gone, sleep(5000)]);
  await sleep(300);
  // A window whose session broke stays open after its driver has gone, holding this file's
  // output open: the test runner would then wait for it for ever. It goes with the group.
  const group = -session.driver.pid;
  const alive = () => {
    try {
      process.kill(group, 0);
      return true;
    } catch {
      return false;  // nothing left of the group
    }
  };
  if (!alive()) return;
  process.kill(group, 'SIGTERM');
  for (let i = 0; i < 20 && alive(); i++) await sleep(100);
  if (alive()) process.kill(group, 'SIGKILL');
}
