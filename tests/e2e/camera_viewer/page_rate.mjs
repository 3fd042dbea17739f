// For bench/camera_viewer/browser_run.sh: opens camera_viewer's page in
// Debian's chromium (headless) with latency recording on, lets it warm up,
// then measures for a while and prints JSON: per camera and view the frames
// drawn per second, the camera's own rate (its frame ids advance), the latency
// from the library's delivery to the page having drawn the frame (median, 99th
// percentile), and the viewer's CPU time over the window (from /proc).
//
//   node page_rate.mjs URL VIEWER_PID SECONDS WARMUP_SECONDS
import fs from 'node:fs';
import { launchChromium } from './launch_chromium.mjs';

const [url, viewerPid, seconds, warmup] = process.argv.slice(2);
const sleep = (s) => new Promise((resolve) => setTimeout(resolve, s * 1000));
const ticks = () => {
  const fields = fs.readFileSync(`/proc/${viewerPid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime, in clock ticks
};

const { browser, close } = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1300 });
  await page.goto(`${url}${url.includes('?') ? '&' : '?'}latency`);
  await sleep(Number(warmup));
  const before = await page.evaluate(() => {
    for (const view of window.cameraViewer.views) {
      for (const counter of Object.values(view.counters)) counter.latenciesUs.length = 0;
    }
    return window.cameraViewer.stats();
  });
  const ticksBefore = ticks();
  const started = Date.now();
  await sleep(Number(seconds));
  const after = await page.evaluate(() => window.cameraViewer.stats());
  const ticksAfter = ticks();
  const elapsed = (Date.now() - started) / 1000;
  const latencies = await page.evaluate(() => window.cameraViewer.latencies());
  const percentile = (sorted, p) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : null;
  const cameras = after.map((views, camera) => Object.fromEntries(Object.entries(views).map(([name, v]) => {
    const sorted = Float64Array.from(latencies[camera][name]).sort();
    return [name, {
      shownPerSecond: (v.drawn - before[camera][name].drawn) / elapsed,
      cameraPerSecond: (v.lastFrameId - before[camera][name].lastFrameId) / elapsed,
      latencyMedianMs: percentile(sorted, 0.5) / 1000,
      latencyP99Ms: percentile(sorted, 0.99) / 1000,
      samples: sorted.length,
    }];
  })));
  const all = Float64Array.from(latencies.flatMap((views) => Object.values(views).flat())).sort();
  process.stdout.write(JSON.stringify({
    seconds: elapsed,
    viewerCpuSeconds: (ticksAfter - ticksBefore) / 100,
    latencyMedianMs: percentile(all, 0.5) / 1000,
    latencyP99Ms: percentile(all, 0.99) / 1000,
    cameras,
  }));
} finally {
  await close();
}
