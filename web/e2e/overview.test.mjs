import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, emulateColorScheme, accessibilityViolations, openWith, saveScreenshot, screenHeading, serveDist, startBrowser, until, WAIT_MS } from './harness.mjs';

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

async function openTab(name, heading) {
  await driver.findElement(By.css(`nav[aria-label="Main Navigation"] [aria-label="${name}"]`)).click();
  await driver.wait(async () => (await screenHeading(driver)) === heading, WAIT_MS);
}

const button = (text) => driver.findElement(By.xpath(`//button[normalize-space()="${text}"]`));
const tableRows = async () => driver.findElements(By.css('.activity-table tbody tr'));

describe('overview screens in preview mode', () => {
  it('shows the dashboard figures, the sample project card and the recent activity with its resolve link', async () => {
    await openWith(driver, site.url, { quillset_nav_layout: 'top' });
    await openTab('Dashboard', 'Developer Context Dashboard');
    const metrics = await driver.findElement(By.css('.dashboard-metrics')).getText();
    assert.match(metrics, /Tracked Projects\s*1/);
    assert.match(metrics, /Cloud Storage\s*None\s*Connect Provider →/);
    assert.equal(await button('Sync All').isEnabled(), false, 'no storage is connected in preview');
    // The activities come with the screen's first load, which may answer after the screen shows.
    const recent = () => driver.findElement(By.css('[aria-label="Recent Activity"]')).getText();
    await driver.wait(async () => /quillset-sample: Sync halted/.test(await recent()), WAIT_MS, 'the recent activity never showed');
    await button('Resolve').click();
    await driver.wait(until.elementLocated(By.css('[role="dialog"]')), WAIT_MS);
    assert.match(await driver.findElement(By.css('[role="dialog"]')).getText(), /AGENTS\.md/);
  });

  it('filters the activity history, opens the recorded conflict and clears the history', async () => {
    await openWith(driver, site.url, { quillset_nav_layout: 'top' });
    await openTab('Activity History', 'Activity & Sync History');
    await driver.wait(async () => (await tableRows()).length === 3, WAIT_MS);
    const statusSelect = (await driver.findElements(By.css('.activity-filters select')))[1];
    await statusSelect.findElement(By.css('option[value="conflict"]')).click();
    assert.equal((await tableRows()).length, 1);
    await button('Resolve Conflicts').click();
    await driver.wait(until.elementLocated(By.css('[role="dialog"]')), WAIT_MS);
    await button('Cancel').click();
    await button('Clear History').click();
    await button('Yes, Clear All').click();
    await driver.wait(until.elementLocated(By.xpath('//*[normalize-space()="Activity history cleared successfully."]')), WAIT_MS);
    assert.equal((await tableRows()).length, 0);
  });

  for (const scheme of ['light', 'dark']) {
    it(`signs in to GitHub through the device flow and photographs each stage, ${scheme}`, async () => {
      await emulateColorScheme(driver, scheme);
      await openWith(driver, site.url, { quillset_nav_layout: 'top' });
      await openTab('Cloud Storage', 'Cloud Storage');
      await driver.wait(until.elementLocated(By.xpath('//button[normalize-space()="Start GitHub Device Flow"]')), WAIT_MS);
      assert.deepEqual(await accessibilityViolations(driver), [], `storage sign-in ${scheme}`);
      await saveScreenshot(driver, `storage-sign-in-${scheme}`);
      const main = await driver.getWindowHandle();
      await button('Start GitHub Device Flow').click();
      await driver.wait(until.elementLocated(By.css('.storage-user-code')), WAIT_MS);
      assert.equal(await driver.findElement(By.css('.storage-user-code')).getText(), 'PREV-1234');
      // The preview opens the verification page in a new tab; the test stays on the app.
      await driver.switchTo().window(main);
      assert.deepEqual(await accessibilityViolations(driver), [], `storage device code ${scheme}`);
      await saveScreenshot(driver, `storage-device-code-${scheme}`);
      await driver.wait(until.elementLocated(By.css('select[aria-label="Select context repository"]')), WAIT_MS);
      assert.match(await driver.findElement(By.css('main')).getText(), /Authenticated successfully as 'preview-user'!/);
      assert.deepEqual(await accessibilityViolations(driver), [], `storage connected ${scheme}`);
      await saveScreenshot(driver, `storage-connected-${scheme}`);
      for (const handle of await driver.getAllWindowHandles()) {
        if (handle === main) continue;
        await driver.switchTo().window(handle);
        await driver.close();
      }
      await driver.switchTo().window(main);
    });


    it(`photographs the dashboard and the activity history, ${scheme}, with no serious naming or role violation`, async () => {
      await emulateColorScheme(driver, scheme);
      await openWith(driver, site.url, { quillset_nav_layout: 'top' });
      await openTab('Dashboard', 'Developer Context Dashboard');
      assert.deepEqual(await accessibilityViolations(driver), [], `dashboard ${scheme}`);
      await saveScreenshot(driver, `dashboard-${scheme}`);
      await openTab('Activity History', 'Activity & Sync History');
      await driver.wait(async () => (await tableRows()).length > 0, WAIT_MS);
      assert.deepEqual(await accessibilityViolations(driver), [], `activity ${scheme}`);
      await saveScreenshot(driver, `activity-${scheme}`);
    });
  }
});
