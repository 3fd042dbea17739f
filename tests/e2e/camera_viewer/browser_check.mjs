// Opens camera_viewer's page in Debian's chromium (headless, driven by
// puppeteer-core; no browser is downloaded), waits until every view of every
// camera has drawn, reads what the page shows, takes a snapshot through its
// button, records a few seconds through the record button (Stop downloads
// the file), takes a screenshot, and prints what it found as JSON for the
// test.
//
//   node browser_check.mjs URL DOWNLOAD_DIR SCREENSHOT_PATH COL,ROW...
import fs from 'node:fs';
import path from 'node:path';
import { launchChromium } from './launch_chromium.mjs';

const [url, downloadDir, screenshotPath, ...pixelArgs] = process.argv.slice(2);
const pixels = pixelArgs.map((text) => text.split(',').map(Number));
const deadline = Date.now() + 150_000;

async function waitFor(what, condition) {
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const { browser, close } = await launchChromium();
const result = { errors: [] };
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => result.errors.push(error.message));
  page.on('requestfailed', (request) => result.errors.push(`request failed: ${request.url()}`));
  await page.setViewport({ width: 1400, height: 1300 });
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloadDir, eventsEnabled: true });
  const response = await page.goto(url);
  result.pageStatus = response.status();
  result.address = page.url();

  // Every view of every camera drawn a few times.
  await waitFor('every view to draw', () => page.evaluate(() => {
    const stats = window.cameraViewer?.stats() ?? [];
    return stats.length > 0 && stats.every((views) => Object.values(views).every((v) => v.drawn >= 5));
  }));
  result.stats = await page.evaluate(() => window.cameraViewer.stats());
  result.depth = await page.evaluate((points) => window.cameraViewer.views.map(
    (view) => points.map(([col, row]) => view.depthAt(col, row))), pixels);
  result.timelines = await page.evaluate(() => [...document.querySelectorAll('.camera .timeline')]
    .map((list) => list.textContent));
  // Lit pixels of each point-cloud canvas, read back from its WebGL buffer.
  result.cloudPixels = await page.evaluate(() => window.cameraViewer.views.map((view) => {
    const source = view.cloud.renderer.domElement;
    const copy = document.createElement('canvas');
    copy.width = source.width; copy.height = source.height;
    const context = copy.getContext('2d');
    context.drawImage(source, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 60) lit++;
    return lit;
  }));
  result.imuSamples = await page.evaluate(() => window.cameraViewer.views.map((view) => view.imuCount ?? 0));

  // The snapshot button of the first camera downloads four files.
  await page.click('.camera .snapshot');
  await waitFor('the snapshot listing', () => page.evaluate(() => Boolean(window.cameraViewer.views[0].lastSnapshot)));
  result.snapshot = await page.evaluate(() => window.cameraViewer.views[0].lastSnapshot);
  const expected = result.snapshot.files.map((file) => file.name);
  await waitFor('the downloads', () => expected.every((name) => fs.existsSync(path.join(downloadDir, name))));

  // The record button: a second of every stream, then Stop downloads the file.
  await page.click('#record');
  await waitFor('a second of the recording', () => page.evaluate(async () => {
    const state = await (await fetch('/api/recording')).json();
    return state.recording && state.frames.depth >= 20 && state.frames.rgb >= 20;
  }));
  result.recordButton = await page.$eval('#record', (button) => button.textContent);
  await page.click('#record');
  await waitFor('the recording to finish', () => page.evaluate(() => Boolean(window.cameraViewer.recording.finished)));
  result.recording = await page.evaluate(() => window.cameraViewer.recording.finished);
  result.recordStatus = await page.$eval('#record-status', (status) => status.textContent);
  await waitFor('the recording\'s download', () => fs.existsSync(path.join(downloadDir, result.recording.name)));
  result.downloads = fs.readdirSync(downloadDir);

  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: screenshotPath, fullPage: true });
} catch (error) {
  result.errors.push(String(error));
} finally {
  await close();
}
process.stdout.write(JSON.stringify(result));
