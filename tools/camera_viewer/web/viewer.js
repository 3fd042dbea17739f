// The page of camera_viewer: one WebSocket to the viewer, one part per camera.
import { CameraView } from './camera_view.js';
import { readFrame } from './decode.js';
import { RecordingControl } from './recording.js';

const params = new URLSearchParams(location.search);
// The token came in the address once; the server has set its cookie, so the
// address is cleaned and the token never lands in bookmarks or history.
if (params.has('token')) {
  params.delete('token');
  history.replaceState(null, '', location.pathname + (params.size ? `?${params}` : ''));
}
const options = { latency: params.has('latency'), ack: () => {} };
const connection = document.getElementById('connection');
const container = document.getElementById('cameras');
const template = document.getElementById('camera-template');
const views = [];
const recording = new RecordingControl(document.getElementById('record'),
  document.getElementById('record-status'),
  [document.getElementById('split-seconds'), document.getElementById('split-mb')]);

// For tests and benchmarks: the state of every camera's part of the page.
window.cameraViewer = {
  connected: false,
  views,
  stats: () => views.map((view) => Object.fromEntries(Object.entries(view.counters).map(
    ([name, c]) => [name, { drawn: c.drawn, lastFrameId: c.lastFrameId, lost: c.lost,
                            cameraSkipped: c.cameraSkipped, fps: c.fps() }]))),
  depthAt: (camera, x, y) => views[camera]?.depthAt(x, y) ?? null,
  timeline: (camera) => (views[camera]?.events ?? []).map((e) => e.status),
  recording,
  latencies: () => views.map((view) => Object.fromEntries(Object.entries(view.counters).map(
    ([name, c]) => [name, c.latenciesUs ?? []]))),
};

function onHello(hello) {
  recording.enable(Boolean(hello.recording));
  for (const view of views) view.dispose();
  views.length = 0;
  for (const info of hello.cameras) {
    const view = new CameraView(info, template, options);
    views.push(view);
    container.append(view.root);
  }
}

function onText(text) {
  const message = JSON.parse(text);
  const view = views[message.camera];
  switch (message.type) {
    case 'hello': onHello(message); break;
    case 'status': view?.onStatus(message); break;
    case 'imu': view?.onImu(message); break;
    case 'algorithm': view?.onAlgorithm(message); break;
    default: break;
  }
}

function connect() {
  const socket = new WebSocket(`ws://${location.host}/stream`);
  socket.binaryType = 'arraybuffer';
  options.ack = (frame) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(`ack ${frame.camera} ${frame.channel}`);
  };
  socket.onopen = () => {
    connection.textContent = 'live';
    connection.classList.add('live');
    window.cameraViewer.connected = true;
  };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') { onText(event.data); return; }
    const frame = readFrame(event.data);
    views[frame.camera]?.onFrame(frame);
  };
  socket.onclose = () => {
    window.cameraViewer.connected = false;
    connection.textContent = 'disconnected, retrying…';
    connection.classList.remove('live');
    setTimeout(connect, 1000);
  };
}

connect();
