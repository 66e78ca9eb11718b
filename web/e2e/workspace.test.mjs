import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key, emulateColorScheme, accessibilityViolations, openWith, pressKeys, saveScreenshot, serveDist, startBrowser, until, WAIT_MS } from './harness.mjs';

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

const dialogCount = async () => (await driver.findElements(By.css('[role="dialog"]'))).length;

async function openExplorer() {
  await openWith(driver, site.url, { quillset_nav_layout: 'top' });
  await driver.findElement(By.css('[aria-label="Open quillset-sample"]')).click();
  await driver.wait(until.elementLocated(By.css('[role="treeitem"][aria-selected="true"]')), WAIT_MS);
  await driver.wait(until.elementLocated(By.css('.qs-markdown')), WAIT_MS);
}

async function checkDialog(name, scheme) {
  await driver.wait(until.elementLocated(By.css('[role="dialog"]')), WAIT_MS);
  assert.deepEqual(await accessibilityViolations(driver), [], `${name} ${scheme}`);
  await saveScreenshot(driver, `${name}-${scheme}`);
}

async function closeDialog() {
  await pressKeys(driver, Key.ESCAPE);
  await driver.wait(async () => (await dialogCount()) === 0, WAIT_MS);
}

describe('project workspace in preview mode', () => {
  it('opens a project card with the keyboard and shows its files, the first one rendered', async () => {
    await openWith(driver, site.url, { quillset_nav_layout: 'top' });
    await driver.findElement(By.css('[aria-label="Open quillset-sample"]')).sendKeys(Key.ENTER);
    await driver.wait(until.elementLocated(By.css('[role="treeitem"][aria-selected="true"]')), WAIT_MS);
    const selected = await driver.findElement(By.css('[role="treeitem"][aria-selected="true"]')).getAttribute('aria-label');
    assert.equal(selected, '.agents/instructions.md');
    assert.equal(await driver.findElement(By.css('main h1')).getText(), 'quillset-sample');
  });

  it('saves an edit with Ctrl+S and keeps it across the live checks', async () => {
    await openExplorer();
    await driver.findElement(By.xpath('//button[normalize-space()="Edit"]')).click();
    const editor = await driver.findElement(By.css('textarea.qs-editor-text'));
    await editor.sendKeys(Key.END, '\nSaved from the test.');
    await driver.wait(until.elementLocated(By.css('.qs-viewer-title .qs-badge-orange')), WAIT_MS);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.qs-viewer-title .qs-badge-orange'))).length === 0, WAIT_MS);
    await driver.sleep(1700);
    assert.match(await driver.findElement(By.css('textarea.qs-editor-text')).getAttribute('value'), /Saved from the test\.$/);
  });

  for (const scheme of ['light', 'dark']) {
    it(`is photographed with every reachable dialog, ${scheme}, with no serious naming or role violation`, async () => {
      await emulateColorScheme(driver, scheme);
      await openWith(driver, site.url, { quillset_nav_layout: 'top' });
      assert.deepEqual(await accessibilityViolations(driver), [], `projects ${scheme}`);
      await saveScreenshot(driver, `projects-${scheme}`);
      await driver.findElement(By.css('[aria-label="Remove project quillset-sample"]')).click();
      await checkDialog('projects-remove', scheme);
      await driver.findElement(By.xpath('//button[normalize-space()="Cancel"]')).click();

      await openExplorer();
      assert.deepEqual(await accessibilityViolations(driver), [], `explorer ${scheme}`);
      await saveScreenshot(driver, `explorer-${scheme}`);

      await driver.findElement(By.xpath('//button[normalize-space()="Copy to Agent Context"]')).click();
      await checkDialog('explorer-copy-file', scheme);
      await closeDialog();
      await driver.findElement(By.css('[aria-label="Copy \'.agents\' folder to project"]')).click();
      await checkDialog('explorer-copy-folder', scheme);
      await closeDialog();
      await driver.findElement(By.xpath('//button[normalize-space()="Remove from Quillset"]')).click();
      await checkDialog('explorer-untrack', scheme);
      await closeDialog();
      await driver.findElement(By.xpath('//button[normalize-space()="Delete from Project"]')).click();
      await checkDialog('explorer-delete', scheme);
      await closeDialog();
      await driver.findElement(By.xpath('//button[normalize-space()="Edit"]')).click();
      await driver.findElement(By.css('textarea.qs-editor-text')).sendKeys('x');
      await driver.findElement(By.css('[role="treeitem"][aria-label="AGENTS.md"]')).click();
      await checkDialog('explorer-unsaved', scheme);
      await closeDialog();
    });
  }
});
