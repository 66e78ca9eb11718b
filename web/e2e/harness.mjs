// Preview end-to-end harness: serves the built front end on 127.0.0.1 (unknown paths get
// /index.html, as the program's asset table answers) and drives Debian's headless Chromium
// through its chromedriver, offline. Later suites reuse it.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { randomInt } from 'node:crypto';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By, Key, until } from 'selenium-webdriver';
import chrome from 'selenium-webdriver/chrome.js';

// Selenium must never try to download a browser or a driver.
process.env.SE_OFFLINE = 'true';

// How long a check waits for the page to show what it waits for. A wait ends as soon as the page
// shows it, so only a failure takes this long; a busy machine may take seconds for one render.
export const WAIT_MS = 20000;

const webDir = fileURLToPath(new URL('..', import.meta.url));
export const distDir = resolve(process.env.QUILLSET_WEB_DIST || join(webDir, 'dist'));
export const screenshotDir = resolve(process.env.QUILLSET_SCREENSHOT_DIR || join(webDir, '..', 'build', 'screenshots', 'preview'));
const chromiumPath = process.env.QUILLSET_CHROMIUM || '/usr/bin/chromium';
const chromedriverPath = process.env.QUILLSET_CHROMEDRIVER || '/usr/bin/chromedriver';

/**
 * The answer-delay switch this run asked for: QUILLSET_TEST_ANSWER_DELAY_MS=<max> holds back each
 * preview answer by a delay of its own up to max ms, drawn from QUILLSET_TEST_ANSWER_DELAY_SEED (one
 * is chosen when none is given). Printed, so that a failure can be run again with the same delays.
 * Only the suite's own build of the page (CTest's ui_build) can hold answers back.
 */
export const answerDelay = readAnswerDelay();

function readAnswerDelay() {
  const { QUILLSET_TEST_ANSWER_DELAY_MS: maxText = '', QUILLSET_TEST_ANSWER_DELAY_SEED: seedText = '' } = process.env;
  if (maxText === '') return undefined;
  const whole = (text, limit) => (/^\d+$/.test(text) && Number(text) <= limit ? Number(text) : undefined);
  const maxMs = whole(maxText, 60000);
  if (maxMs === undefined) throw new Error(`QUILLSET_TEST_ANSWER_DELAY_MS must be a whole number of milliseconds up to 60000, not "${maxText}"`);
  const seed = seedText === '' ? randomInt(2 ** 32) : whole(seedText, 2 ** 32 - 1);
  if (seed === undefined) throw new Error(`QUILLSET_TEST_ANSWER_DELAY_SEED must be a whole number below 2^32, not "${seedText}"`);
  console.error(
    `Each preview answer is held back up to ${maxMs} ms; run again with QUILLSET_TEST_ANSWER_DELAY_MS=${maxMs} QUILLSET_TEST_ANSWER_DELAY_SEED=${seed}`,
  );
  return { maxMs, seed };
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

/** Serves `root` on 127.0.0.1 at a port the system chooses. */
export async function serveDist(root = distDir) {
  statSync(join(root, 'index.html'));
  const server = createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    let file = normalize(join(root, pathname));
    const inside = file === root || file.startsWith(root + sep);
    let body;
    try {
      if (!inside || pathname === '/' || !statSync(file).isFile()) throw new Error('not a file');
      body = readFileSync(file);
    } catch {
      file = join(root, 'index.html');
      body = readFileSync(file);
    }
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  });
  await new Promise((resolveListen) => server.listen(0, '127.0.0.1', resolveListen));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) };
}

/** Starts headless Chromium with a fresh profile. */
export async function startBrowser({ width = 1440, height = 900 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quillset-e2e-'));
  const options = new chrome.Options();
  options.setChromeBinaryPath(chromiumPath);
  options.addArguments(
    '--headless=new',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-dev-shm-usage',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--no-default-browser-check',
    `--user-data-dir=${profile}`,
    `--window-size=${width},${height}`,
  );
  const service = new chrome.ServiceBuilder(chromedriverPath);
  const driver = await new Builder().forBrowser('chrome').setChromeOptions(options).setChromeService(service).build();
  if (answerDelay) {
    // Before any script of each page, so that its first answers are held back too.
    await driver.sendDevToolsCommand('Page.addScriptToEvaluateOnNewDocument', {
      source: `window.__QUILLSET_TEST_ANSWER_DELAY__ = ${JSON.stringify(answerDelay)};`,
    });
  }
  return {
    driver,
    async quit() {
      try {
        await driver.quit();
      } finally {
        rmSync(profile, { recursive: true, force: true });
      }
    },
  };
}

/** Emulates the operating system's colour scheme, as the "system" theme reads it. */
export async function emulateColorScheme(driver, scheme) {
  await driver.sendDevToolsCommand('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: scheme }] });
}

/** Opens the page with the given local-storage entries (and nothing else stored). */
export async function openWith(driver, url, storage = {}) {
  // Storage belongs to the origin: one load to reach it unless the page is already there.
  const current = await driver.getCurrentUrl();
  if (!current.startsWith(url)) await driver.get(url);
  await driver.executeScript(
    (entries) => {
      window.localStorage.clear();
      for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
    },
    storage,
  );
  await driver.navigate().refresh();
  await waitForShell(driver);
}

/**
 * Waits until the loading screen has gone and a screen is shown. Preview mode keeps its onboarding
 * version in memory, so the wizard greets every load; it is skipped here, which writes back only the
 * appearance it found.
 */
export async function waitForShell(driver) {
  await driver.wait(until.elementLocated(By.css('main h1')), WAIT_MS);
  if (answerDelay && !(await driver.executeScript(() => window.__QUILLSET_TEST_ANSWER_DELAY__?.held > 0))) {
    throw new Error('The page held back no answer: it was built without QUILLSET_WEB_ANSWER_DELAY_SWITCH=1 (CTest ui_build builds it so)');
  }
  const skip = await driver.findElements(By.css('button[aria-label="Skip onboarding"]'));
  if (skip.length === 0) return;
  await skip[0].click();
  await driver.wait(async () => (await driver.findElements(By.css('button[aria-label="Skip onboarding"]'))).length === 0, WAIT_MS);
}

export async function screenHeading(driver) {
  // A screen that loads first shows its heading once the load answered.
  return (await driver.wait(until.elementLocated(By.css('main h1')), WAIT_MS)).getText();
}

export async function activeLabel(driver) {
  return driver.executeScript(() => document.activeElement?.getAttribute('aria-label') ?? '');
}

export async function pressKeys(driver, ...keys) {
  await driver.actions().sendKeys(...keys).perform();
}

/** Presses Tab until the focused element carries `label`; fails after `limit` presses. */
export async function tabTo(driver, label, limit = 60) {
  for (let i = 0; i < limit; i += 1) {
    if ((await activeLabel(driver)) === label) return;
    await pressKeys(driver, Key.TAB);
  }
  throw new Error(`Tab never reached an element labelled "${label}"`);
}

const axeSource = readFileSync(fileURLToPath(import.meta.resolve('axe-core/axe.min.js')), 'utf8');
const settleSource = readFileSync(fileURLToPath(new URL('settle.js', import.meta.url)), 'utf8');
const NAME_AND_ROLE_TAGS = ['cat.name-role-value', 'cat.aria', 'cat.forms', 'cat.text-alternatives'];
const ACCESSIBILITY_TAGS = [...NAME_AND_ROLE_TAGS, 'cat.color'];

/**
 * Waits until the page has settled: no load under way (a region marked aria-busy, a progress bar
 * with no value, a spinner on a disabled control) and no fade or transition running, on two frames
 * in a row. '' once settled; else what kept it busy when the time ran out.
 */
export async function waitUntilSettled(driver, timeoutMs = WAIT_MS) {
  await driver.executeScript(settleSource);
  return driver.executeAsyncScript((timeout, done) => window.__quillsetSettle.wait(timeout).then(done), timeoutMs);
}

async function axeViolations(driver, checked) {
  await driver.executeScript(axeSource);
  // Read once the screen has settled; read again when it changed while axe read it, as what was
  // read may be half of each.
  let run;
  for (let attempt = 1; ; attempt += 1) {
    const settled = (await waitUntilSettled(driver)) === '';
    run = await driver.executeAsyncScript((tags, done) => {
      window.__quillsetSettle.watch(() => window.axe.run(document, { runOnly: { type: 'tag', values: tags } })).then(
        ({ moved, value }) =>
          done({ moved, found: value.violations.map(({ id, impact, tags, nodes }) => ({ id, impact, tags, targets: nodes.map((node) => node.target.join(' ')) })) }),
        (error) => done({ moved: false, found: [{ id: 'axe-error', impact: 'critical', tags: ['cat.aria'], targets: [String(error)] }] }),
      );
    }, checked);
    if (!run.moved || !settled || attempt === 3) break;
  }
  // The enhanced (AAA) contrast rule asks 7:1; the bar here is AA's 4.5:1.
  return run.found.filter(
    (violation) =>
      (violation.impact === 'critical' || violation.impact === 'serious') && violation.tags.some((tag) => checked.includes(tag)) && !violation.tags.includes('wcag2aaa'),
  );
}

/** Critical or serious accessibility violations on the current page: names and roles, and
 * the colour contrast of text against its ground (so checked in every theme). */
export async function accessibilityViolations(driver) {
  return axeViolations(driver, ACCESSIBILITY_TAGS);
}

export async function saveScreenshot(driver, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = join(screenshotDir, `${name}.png`);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}

export { By, Key, until };
