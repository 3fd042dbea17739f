// The record button: one recording at a time of every camera on the page,
// written by the viewer through its recording writer, as one file or in
// pieces (the two fields beside the button: a new file every N seconds or N
// MB). Stop finishes the recording and downloads its files; a recording that
// ends at its size or time limit is downloaded the same way by the page that
// started it.
import { download } from './download.js';

// How often the page asks for the recording's state.
const POLL_MS = 1000;

function megabytes(bytes) { return (bytes / 1e6).toFixed(1); }

export class RecordingControl {
  constructor(button, status, [splitSeconds, splitMegabytes]) {
    this.button = button;
    this.status = status;
    this.splitSeconds = splitSeconds;
    this.splitMegabytes = splitMegabytes;
    this.recording = false;
    this.startedHere = false;  // this page started the running recording
    this.lastSeen = null;      // id of the newest finished recording already handled
    this.finished = null;      // for tests: the recording this page downloaded last
    this.button.addEventListener('click', () => this.toggle());
  }

  // The viewer says whether it can record (its hello message).
  enable(available) {
    this.button.disabled = !available;
    this.button.title = available ? 'record every camera into an MCAP file' : 'recording is not available';
    if (available && !this.timer) {
      this.timer = setInterval(() => this.poll(), POLL_MS);
      this.poll();
    }
  }

  async toggle() {
    this.button.disabled = true;
    try {
      if (this.recording) await this.stop(); else await this.start();
    } catch (error) {
      this.status.textContent = `recording: ${error.message}`;
    } finally {
      this.button.disabled = false;
    }
  }

  // The pieces asked for, as the start request's query ('' for one file).
  pieceQuery() {
    const query = new URLSearchParams();
    for (const [name, field] of [['split_seconds', this.splitSeconds], ['split_mb', this.splitMegabytes]]) {
      const value = field ? field.value.trim() : '';
      if (value !== '') query.set(name, value);
    }
    const text = query.toString();
    return text ? `?${text}` : '';
  }

  async start() {
    const response = await fetch(`/api/recording/start${this.pieceQuery()}`, { method: 'POST' });
    if (!response.ok) throw new Error((await response.text()).trim());
    this.startedHere = true;
    this.setRecording(true);
    this.show(await response.json());
  }

  async stop() {
    this.status.textContent = 'finishing the recording…';
    const response = await fetch('/api/recording/stop', { method: 'POST' });
    if (!response.ok) throw new Error((await response.text()).trim());
    const finished = await response.json();
    this.startedHere = false;
    this.lastSeen = finished.id;
    this.setRecording(false);
    this.deliver(finished);
  }

  deliver(finished) {
    const files = finished.pieces && finished.pieces.length ? finished.pieces
      : [{ url: finished.url, name: finished.name }];
    for (const file of files) download(file.url, file.name);
    const how = finished.stopped_by === 'request' ? 'downloaded' : `ended by the ${finished.stopped_by}, downloaded`;
    const pieces = files.length > 1 ? ` in ${files.length} pieces` : '';
    this.status.textContent = `${finished.name}${pieces}: ${megabytes(finished.bytes)} MB, ` +
      `${finished.seconds.toFixed(0)} s, dropped ${finished.dropped_frames} frames (${how})`;
    this.finished = finished;
  }

  setRecording(on) {
    this.recording = on;
    this.button.textContent = on ? 'Stop recording' : 'Start recording';
    this.button.classList.toggle('active', on);
  }

  async poll() {
    try {
      const response = await fetch('/api/recording');
      if (response.ok) this.show(await response.json());
    } catch {
      // The connection's state is shown beside the title; the next poll tries again.
    }
  }

  show(state) {
    const last = state.last;
    if (this.lastSeen === null) this.lastSeen = last ? last.id : 0;
    // A recording this page started ended on its own (a limit, a write
    // error): its file is fetched all the same.
    if (!state.recording && this.startedHere && last && last.id > this.lastSeen) {
      this.startedHere = false;
      this.lastSeen = last.id;
      if (last.ok) this.deliver(last); else this.status.textContent = `recording failed: ${last.error}`;
    }
    // While a request of this page is on its way, its answer sets the button.
    if (state.recording !== this.recording && !this.button.disabled) this.setRecording(state.recording);
    if (state.recording) {
      const f = state.frames;
      const piece = state.piece ? ` piece ${state.piece}` : '';
      this.status.textContent = `recording ${state.name}${piece}: ${state.seconds.toFixed(0)} s, ` +
        `${megabytes(state.bytes)} MB, frames ${f.depth}/${f.amplitude}/${f.rgb}, ` +
        `dropped ${state.dropped_frames} frames ${state.dropped_samples} samples`;
    } else if (state.finishing) {
      this.status.textContent = 'finishing the recording…';
    }
  }
}
