import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  By,
  Key,
  activeLabel,
  emulateColorScheme,
  accessibilityViolations,
  openWith,
  pressKeys,
  saveScreenshot,
  screenHeading,
  serveDist,
  startBrowser,
  tabTo,
  until,
  WAIT_MS,
  waitForShell,
} from './harness.mjs';

// Accessible name of each tab's control (header tab or drawer item) and the heading it shows.
const TABS = [
  ['Dashboard', 'Developer Context Dashboard'],
  ['Projects (1)', 'AI Context Workspace'],
  ['Context Explorer', 'quillset-sample'],
  ['Cloud Storage', 'Cloud Storage'],
  ['Activity History', 'Activity & Sync History'],
  ['Shortcuts', 'Keyboard Shortcuts'],
  ['Tray & Notifications', 'System Tray & Desktop Notifications'],
  ['Diagnostics & Recovery', 'System Health & Diagnostics'],
  ['Settings', 'Application Settings'],
];

let site;
let browser;
let driver;

before(async () => {
  site = await serveDist();
  browser = await startBrowser();
  driver = browser.driver;
});

after(async () => {
  await browser?.quit();
  await site?.close();
});

describe('preview mode in headless Chromium', () => {
  it('boots from the built files without the bridge and shows Projects after the loading screen', async () => {
    await driver.get(`${site.url}/some/deep/link`);
    await waitForShell(driver);
    assert.equal(await driver.executeScript(() => typeof window.__QUILLSET_BRIDGE__), 'undefined');
    assert.equal(await driver.findElements(By.css('[aria-label="Loading Quillset"]')).then((found) => found.length), 0);
    assert.equal(await screenHeading(driver), 'AI Context Workspace');
    const footer = await driver.findElement(By.css('footer')).getText();
    assert.match(footer, /Device: browser-\.\.\./);
    assert.match(footer, /Version:\s*\d+\.\d+\.\d+/);
    // Under CTest the version comes from the CMake project.
    if (process.env.APP_VERSION) assert.ok(footer.includes(process.env.APP_VERSION), footer);
  });

  it('reaches every tab by keyboard alone through the drawer, which Escape closes', async () => {
    await openWith(driver, site.url);
    for (const [label, heading] of TABS) {
      await tabTo(driver, 'Toggle navigation menu');
      await pressKeys(driver, Key.ENTER);
      await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Navigation Drawer"]')), WAIT_MS);
      await tabTo(driver, label, 20);
      await pressKeys(driver, Key.ENTER);
      assert.equal(await screenHeading(driver), heading);
      assert.equal((await driver.findElements(By.css('[role="dialog"]'))).length, 0, 'choosing a tab closes the drawer');
    }
    await tabTo(driver, 'Toggle navigation menu');
    await pressKeys(driver, Key.ENTER);
    await driver.wait(until.elementLocated(By.css('[role="dialog"]')), WAIT_MS);
    await pressKeys(driver, Key.ESCAPE);
    assert.equal((await driver.findElements(By.css('[role="dialog"]'))).length, 0);
    assert.equal(await activeLabel(driver), 'Toggle navigation menu');
  });

  it('reaches every tab by keyboard alone through the header tabs in the "top" layout', async () => {
    await openWith(driver, site.url, { quillset_nav_layout: 'top' });
    assert.equal((await driver.findElements(By.css('[aria-label="Toggle navigation menu"]'))).length, 0);
    await driver.executeScript(() => document.body.focus());
    for (const [label, heading] of TABS) {
      await tabTo(driver, label);
      await pressKeys(driver, Key.ENTER);
      assert.equal(await screenHeading(driver), heading);
    }
  });

  it('keeps the stored layout and theme across a reload', async () => {
    await openWith(driver, site.url, { quillset_nav_layout: 'both', 'quillset-theme': 'dark' });
    await tabTo(driver, 'Toggle navigation menu');
    await pressKeys(driver, Key.ENTER);
    await tabTo(driver, 'Pin sidebar', 20);
    await pressKeys(driver, Key.ENTER);
    await driver.navigate().refresh();
    await waitForShell(driver);
    const state = await driver.executeScript(() => ({
      dark: document.documentElement.classList.contains('dark'),
      headerTabs: document.querySelectorAll('nav[aria-label="Main Navigation"] .header-tab').length,
      dockedSidebar: document.querySelectorAll('aside nav[aria-label="Sidebar Navigation"]').length,
      pinned: window.localStorage.getItem('quillset_sidebar_pinned'),
    }));
    assert.deepEqual(state, { dark: true, headerTabs: 9, dockedSidebar: 1, pinned: 'true' });
  });

  for (const scheme of ['light', 'dark']) {
    it(`is photographed in every layout, ${scheme}, with no serious naming or role violation`, async () => {
      await emulateColorScheme(driver, scheme);
      const layouts = [
        ['shell-sidebar', { quillset_nav_layout: 'sidebar' }],
        ['shell-sidebar-pinned', { quillset_nav_layout: 'sidebar', quillset_sidebar_pinned: 'true' }],
        ['shell-top', { quillset_nav_layout: 'top' }],
        ['shell-both', { quillset_nav_layout: 'both', quillset_sidebar_pinned: 'true', quillset_sidebar_collapsed: 'true' }],
      ];
      for (const [name, storage] of layouts) {
        await openWith(driver, site.url, storage);
        assert.equal(await driver.executeScript(() => document.documentElement.dataset.theme), scheme, 'the "system" theme follows the emulated scheme');
                assert.deepEqual(await accessibilityViolations(driver), [], `${name} ${scheme}`);
        await saveScreenshot(driver, `${name}-${scheme}`);
      }
      await openWith(driver, site.url);
      await driver.findElement(By.css('[aria-label="Toggle navigation menu"]')).click();
      await driver.wait(until.elementLocated(By.css('[role="dialog"]')), WAIT_MS);
      assert.deepEqual(await accessibilityViolations(driver), [], `drawer ${scheme}`);
      await saveScreenshot(driver, `shell-drawer-${scheme}`);
    });
  }
});
