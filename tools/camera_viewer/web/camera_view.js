// One camera's part of the page: its images, point cloud, rates, status
// timeline, IMU plot, algorithm results and buttons.
import { ENCODING, colourTable, colourise, readValues } from './decode.js';
import { download } from './download.js';
import { PointCloudView } from './point_cloud.js';

const VIEW_NAMES = ['depth', 'amplitude', 'rgb', 'points'];
const STATUS_TEXT = {
  0: 'Not on/closed', 1: 'Opened but not streamed', 2: 'Turned on and started stream',
  3: 'The broken line is being reconnected', 4: 'The reconnection was successful',
};
const IMU_SECONDS = 5;

function nowUnixUs() { return (performance.timeOrigin + performance.now()) * 1000; }

// Frames drawn, frame ids and losses of one view.
class ViewCounter {
  constructor() {
    this.drawn = 0; this.lastFrameId = -1; this.lost = 0; this.cameraSkipped = 0;
    this.times = []; this.latenciesUs = null;
  }
  count(frame) {
    if (this.lastFrameId >= 0 && frame.frameId > this.lastFrameId + 1) {
      this.lost += frame.frameId - this.lastFrameId - 1;
    }
    this.lastFrameId = frame.frameId;
    this.cameraSkipped = frame.cameraSkipped;
    this.drawn++;
    const now = performance.now();
    this.times.push(now);
    while (this.times.length && this.times[0] < now - 2000) this.times.shift();
  }
  fps() {
    if (this.times.length < 2) return 0;
    return (this.times.length - 1) * 1000 / (this.times[this.times.length - 1] - this.times[0]);
  }
}

export class CameraView {
  constructor(info, template, options) {
    this.info = info;
    this.index = info.index;
    this.options = options;
    this.root = template.content.firstElementChild.cloneNode(true);
    const $ = (selector) => this.root.querySelector(selector);
    $('.camera-name').textContent = `${info.id}`;
    $('.camera-info').textContent = `${info.ip} · sn ${info.sn} · firmware ${info.firmware_ver} · ${info.name}`;
    this.canvases = { depth: $('canvas.depth'), amplitude: $('canvas.amp'), rgb: $('canvas.rgb') };
    this.overlays = {
      depth: $('.depth-view canvas.overlay'), amplitude: $('.amp-view canvas.overlay'),
      rgb: $('.rgb-view canvas.overlay'),
    };
    this.readout = $('.readout');
    this.rangeMin = $('.range-min');
    this.rangeMax = $('.range-max');
    this.legendBar = $('.legend-bar');
    this.legendTicks = $('.legend-ticks');
    this.ratesBody = $('.rates tbody');
    this.algorithmBox = $('.algorithm');
    this.timeline = $('.timeline');
    this.imuCanvas = $('.imu-plot');
    this.imuValues = $('.imu-values');
    this.actionStatus = $('.action-status');
    this.snapshotButton = $('.snapshot');
    this.counters = Object.fromEntries(VIEW_NAMES.map((name) => [name, new ViewCounter()]));
    if (options.latency) for (const c of Object.values(this.counters)) c.latenciesUs = [];
    this.busy = {};      // a view still decoding its previous frame
    this.waiting = {};   // the newest frame that arrived meanwhile
    this.depthValues = null;
    this.depthSize = [0, 0];
    this.events = [];
    this.imu = [];
    this.algorithm = null;
    this.cloud = new PointCloudView($('.image-box.cloud'));

    this.rangeMin.addEventListener('change', () => this.setRange());
    this.rangeMax.addEventListener('change', () => this.setRange());
    this.setRange();
    this.canvases.depth.addEventListener('mousemove', (event) => this.showValueAt(event));
    this.snapshotButton.addEventListener('click', () => this.snapshot());
    this.buildRates();
    this.ratesTimer = setInterval(() => this.updateRates(), 500);
  }

  // Removes this camera's part of the page (a new hello replaces it).
  dispose() {
    clearInterval(this.ratesTimer);
    this.cloud.dispose();
    this.root.remove();
  }

  setRange() {
    let low = Number(this.rangeMin.value) || 0;
    let high = Number(this.rangeMax.value) || 1;
    if (high <= low) { high = low + 1; this.rangeMax.value = high; }
    this.range = [low, high];
    this.depthTable = colourTable(low, high);
    this.cloud.setRange(low, high);
    const context = this.legendBar.getContext('2d');
    const bar = context.createImageData(this.legendBar.width, this.legendBar.height);
    const words = new Uint32Array(bar.data.buffer);
    for (let x = 0; x < bar.width; x++) {
      const colour = this.depthTable[Math.round(low + (high - low) * x / (bar.width - 1)) || 1];
      for (let y = 0; y < bar.height; y++) words[y * bar.width + x] = colour;
    }
    context.putImageData(bar, 0, 0);
    this.legendTicks.replaceChildren(...[0, 0.25, 0.5, 0.75, 1].map((f) => {
      const tick = document.createElement('span');
      tick.textContent = `${Math.round(low + (high - low) * f)}`;
      return tick;
    }));
    if (this.lastDepthFrame) this.drawValues('depth', this.lastDepthFrame, this.depthValues);
  }

  // Binary frame messages: a view busy decoding keeps only the newest one.
  // Every frame is acknowledged once drawn or dropped; the viewer sends a
  // channel no more than two frames ahead of that.
  onFrame(frame) {
    const name = VIEW_NAMES[frame.channel];
    if (!name) { this.options.ack(frame); return; }
    if (this.busy[name]) {
      if (this.waiting[name]) this.options.ack(this.waiting[name]);
      this.waiting[name] = frame;
      return;
    }
    this.busy[name] = true;
    this.draw(name, frame).catch((error) => console.warn(`${name}: ${error}`)).finally(() => {
      this.options.ack(frame);
      this.busy[name] = false;
      const next = this.waiting[name];
      if (next) { this.waiting[name] = null; this.onFrame(next); }
    });
  }

  async draw(name, frame) {
    if (frame.encoding === ENCODING.jpeg) {
      // RGB, and amplitude as the samples show it (an eighth of the value, JET).
      const bitmap = await createImageBitmap(new Blob([frame.payload], { type: 'image/jpeg' }));
      const canvas = this.canvases[name];
      if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
        canvas.width = bitmap.width; canvas.height = bitmap.height;
      }
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      bitmap.close();
    } else if (name === 'points') {
      this.cloud.update(new Float32Array(frame.payload.slice().buffer));
    } else {
      const values = await readValues(frame);
      if (name === 'depth') {
        this.depthValues = values; this.depthSize = [frame.width, frame.height];
        this.lastDepthFrame = frame;
      }
      this.drawValues(name, frame, values);
    }
    this.drawOverlay(name);
    this.counted(name, frame);
  }

  drawValues(name, frame, values) {
    const canvas = this.canvases[name];
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width; canvas.height = frame.height;
    }
    const context = canvas.getContext('2d');
    // One image buffer per view, reused while the size stays.
    let image = this.images?.[name];
    if (!image || image.width !== frame.width || image.height !== frame.height) {
      image = context.createImageData(frame.width, frame.height);
      this.images = { ...this.images, [name]: image };
    }
    colourise(values, this.depthTable, image);
    context.putImageData(image, 0, 0);
  }

  // Counted once the browser has painted it: the next animation frame.
  counted(name, frame) {
    requestAnimationFrame(() => {
      const counter = this.counters[name];
      counter.count(frame);
      if (counter.latenciesUs && counter.latenciesUs.length < 200000) {
        counter.latenciesUs.push(nowUnixUs() - frame.deliveredUnixUs);
      }
    });
  }

  // Depth in millimetres at image column x, row y of the newest depth frame.
  depthAt(x, y) {
    const [width, height] = this.depthSize;
    if (!this.depthValues || x < 0 || y < 0 || x >= width || y >= height) return null;
    return this.depthValues[y * width + x];
  }

  showValueAt(event) {
    const canvas = this.canvases.depth;
    const box = canvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left) * canvas.width / box.width);
    const y = Math.floor((event.clientY - box.top) * canvas.height / box.height);
    const value = this.depthAt(x, y);
    this.readout.textContent = value === null ? '' : `(${x}, ${y}): ${value === 0 ? 'no measurement' : value + ' mm'}`;
  }

  buildRates() {
    this.rateCells = {};
    for (const name of VIEW_NAMES) {
      const row = document.createElement('tr');
      const cells = ['name', 'fps', 'frame', 'lost', 'camera'].map(() => document.createElement('td'));
      cells[0].textContent = name;
      row.append(...cells);
      this.ratesBody.append(row);
      this.rateCells[name] = cells;
    }
  }

  updateRates() {
    for (const name of VIEW_NAMES) {
      const counter = this.counters[name];
      const cells = this.rateCells[name];
      cells[1].textContent = counter.fps().toFixed(1);
      cells[2].textContent = counter.lastFrameId < 0 ? '–' : `${counter.lastFrameId}`;
      cells[3].textContent = `${counter.lost}`;
      cells[4].textContent = `${counter.cameraSkipped}`;
    }
    this.drawImu();
  }

  onStatus(event) {
    this.events.push(event);
    const item = document.createElement('li');
    const time = document.createElement('span');
    time.className = 'time';
    time.textContent = new Date(event.received_unix_ms).toLocaleTimeString();
    const text = document.createElement('span');
    text.className = `s${event.status}`;
    text.textContent = `${STATUS_TEXT[event.status] ?? 'Unknown'} (${event.status})`;
    item.append(time, text);
    this.timeline.append(item);
    while (this.timeline.children.length > 200) this.timeline.firstElementChild.remove();
    item.scrollIntoView({ block: 'nearest' });
  }

  onImu(message) {
    for (const sample of message.samples) this.imu.push(sample);
    const last = this.imu[this.imu.length - 1];
    const cut = last[0] - IMU_SECONDS * 1e6;
    let first = 0;
    while (first < this.imu.length && this.imu[first][0] < cut) first++;
    if (first > 0) this.imu.splice(0, first);
    this.imuCount = (this.imuCount ?? 0) + message.samples.length;
    const f = (v) => v.toFixed(2).padStart(6);
    this.imuValues.textContent = `a ${f(last[1])} ${f(last[2])} ${f(last[3])}  ω ${f(last[4])} ${f(last[5])} ${f(last[6])}`;
  }

  drawImu() {
    const canvas = this.imuCanvas;
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, canvas.width, canvas.height);
    if (this.imu.length < 2) return;
    const end = this.imu[this.imu.length - 1][0];
    const half = canvas.height / 2;
    const plot = (offset, columns, scale) => {
      ['#ff6b6b', '#6fd08c', '#4fa3ff'].forEach((colour, axis) => {
        context.strokeStyle = colour;
        context.beginPath();
        this.imu.forEach((sample, i) => {
          const x = canvas.width * (1 - (end - sample[0]) / (IMU_SECONDS * 1e6));
          const y = offset + half / 2 - sample[columns + axis] * scale;
          if (i === 0) context.moveTo(x, y); else context.lineTo(x, y);
        });
        context.stroke();
      });
    };
    context.strokeStyle = '#333';
    context.beginPath(); context.moveTo(0, half); context.lineTo(canvas.width, half); context.stroke();
    plot(0, 1, half / 2 / 12);    // ±12 m/s²
    plot(half, 4, half / 2 / 2);  // ±2 rad/s
  }

  onAlgorithm(result) {
    this.algorithm = result;
    let text = '';
    if (result.kind === 19) {
      if (result.state !== 0) {
        text = `obstacles: state ${result.state} (no result)`;
      } else {
        text = `obstacles: ${result.number_box} boxes, ${result.number_3d} points, ground a ${result.ground_a.toFixed(3)}\n`;
        for (const box of result.boxes) {
          text += `  ${box.type_name || 'type ' + box.type_idx}: ${box.width.toFixed(2)} x ${box.height.toFixed(2)} x ${box.depth.toFixed(2)} at (${box.center.map((v) => v.toFixed(2)).join(', ')})\n`;
        }
      }
    } else if (result.kind === 17) {
      text = `pallet: ret ${result.ret}, x ${result.x.toFixed(3)}, y ${result.y.toFixed(3)}, yaw ${result.yaw.toFixed(3)}`;
    }
    this.algorithmBox.textContent = `frame ${result.frame_id}: ${text}`;
    for (const name of ['depth', 'amplitude', 'rgb']) this.drawOverlay(name);
  }

  // Obstacle rectangles (in depth-image pixels, scaled to each image) and the
  // pallet pose, over the images.
  drawOverlay(name) {
    const overlay = this.overlays[name];
    if (!overlay) return;
    const image = this.canvases[name];
    const result = this.algorithm;
    // Without results the overlay stays untouched: an unchanged canvas costs
    // the browser nothing per frame.
    if (!result) return;
    if (overlay.width !== image.width || overlay.height !== image.height) {
      overlay.width = image.width; overlay.height = image.height;
    }
    const context = overlay.getContext('2d');
    context.clearRect(0, 0, overlay.width, overlay.height);
    const [depthWidth, depthHeight] = this.depthSize[0] ? this.depthSize : [image.width, image.height];
    const sx = image.width / depthWidth;
    const sy = image.height / depthHeight;
    context.lineWidth = 2;
    context.font = '14px sans-serif';
    if (result.kind === 19 && result.state === 0) {
      for (const box of result.boxes) {
        context.strokeStyle = '#ffffff';
        context.strokeRect(box.x_min * sx, box.y_min * sy, (box.x_max - box.x_min) * sx, (box.y_max - box.y_min) * sy);
        context.fillStyle = '#ffffff';
        context.fillText(box.type_name || `type ${box.type_idx}`, box.x_min * sx + 2, box.y_min * sy - 4);
      }
    } else if (result.kind === 17) {
      context.fillStyle = 'rgba(0, 0, 0, 0.6)';
      context.fillRect(4, 4, 260, 22);
      context.fillStyle = result.ret === 0 ? '#6fd08c' : '#e2b36d';
      context.fillText(`pallet x ${result.x.toFixed(2)} m  y ${result.y.toFixed(2)} m  yaw ${result.yaw.toFixed(2)}`, 10, 20);
    }
  }

  // Asks for the next frame's files and downloads each.
  async snapshot() {
    this.snapshotButton.disabled = true;
    this.actionStatus.textContent = 'taking a snapshot…';
    try {
      const response = await fetch(`/api/snapshot?camera=${this.index}`, { method: 'POST' });
      if (!response.ok) throw new Error((await response.text()).trim());
      const listing = await response.json();
      for (const file of listing.files) download(file.url, file.name);
      this.lastSnapshot = listing;
      this.actionStatus.textContent = `snapshot of frame ${listing.frame_id}: ${listing.files.map((f) => f.name).join(', ')}`;
    } catch (error) {
      this.actionStatus.textContent = `snapshot failed: ${error.message}`;
    } finally {
      this.snapshotButton.disabled = false;
    }
  }
}
