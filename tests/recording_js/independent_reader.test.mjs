// Reads camera_recorder's files with independent implementations of MCAP
// (@mcap/core, @mcap/support for zstd) and of ROS 2 CDR (@foxglove/rosmsg,
// @foxglove/rosmsg2-serialization), and checks every message: its topic, its
// times, its decoded fields, and the bytes against the CRC-32 the recorder
// took of the library's own buffers. Our reader (mcap_dump) must return the
// very same messages in the same order.
//
// Environment: RECORDER and MCAP_DUMP name the built programs.
import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";
import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { open } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

const recorder = process.env.RECORDER;
const mcapDump = process.env.MCAP_DUMP;
assert.ok(recorder && mcapDump, "RECORDER and MCAP_DUMP must name the built programs");

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return ((crc ^ 0xffffffff) >>> 0).toString(16).padStart(8, "0");
}

let work;
let decompressHandlers;
before(async () => {
  work = mkdtempSync(join(tmpdir(), "recording-js-"));
  decompressHandlers = await loadDecompressHandlers();
});
after(() => rmSync(work, { recursive: true, force: true }));

// Runs the recorder in `work`; `until` decides when to signal it.
function record(args, { scenario, until, signal } = {}) {
  const env = { ...process.env, VCAM_STRICT: "1" };
  if (scenario) {
    const path = join(work, `scenario-${Math.random().toString(16).slice(2)}.json`);
    writeFileSync(path, JSON.stringify(scenario));
    env.VCAM_SCENARIO = path;
  }
  return new Promise((resolve, reject) => {
    // Standard input stays open: only --seconds or the signal ends it.
    const child = spawn(recorder, args, { cwd: work, env, stdio: ["pipe", "pipe", "pipe"] });
    let stderr = "";
    let stdout = "";
    const deadline = setTimeout(() => child.kill("SIGKILL"), 60000);
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => {
      stderr += d;
      if (until && signal && until(stderr)) {
        child.kill(signal);
        until = null;
      }
    });
    child.on("error", reject);
    child.on("close", (code, killedBy) => {
      clearTimeout(deadline);
      resolve({ code, signal: killedBy, stdout, stderr });
    });
  });
}

function ourDump(file) {
  let text;
  try {
    text = execFileSync(mcapDump, [file], { encoding: "utf8", maxBuffer: 1 << 28 });
  } catch (error) {
    text = error.stdout;
  }
  const lines = text.trim().split("\n");
  return {
    messages: lines.filter((l) => l.startsWith("/")),
    summary: lines.includes("summary yes"),
    errors: lines.filter((l) => l.startsWith("error ")),
  };
}

const topicPattern =
  /^(\/device_list|\/camera_(\d+)\/(depth|amplitude|rgb|points|imu|frame_info|algorithm_result|status|device_info|settings))$/;
const bytesPerElement = { "8U": 1, "8S": 1, "16U": 2, "16S": 2, "32S": 4, "32F": 4, "64F": 8 };

function usToNs(us) {
  return BigInt(us) * 1000n;
}

// Decodes and checks every message; returns what the messages tell.
class MessageChecker {
  constructor(checksums) {
    this.readers = new Map();
    this.lines = [];
    this.lastLogTime = 0n;
    this.expectedStamps = new Map(); // "camera/stream/frame" -> sensor timestamp (us)
    this.seenStamps = new Map();
    this.checksums = checksums;
    this.checked = 0;
    this.counts = {};
    this.json = [];
  }

  reader(schema) {
    if (!this.readers.has(schema.id)) {
      const text = new TextDecoder().decode(schema.data);
      this.readers.set(schema.id, new MessageReader(parse(text, { ros2: true })));
    }
    return this.readers.get(schema.id);
  }

  add(message, channel, schema) {
    const { topic } = channel;
    const match = topicPattern.exec(topic);
    assert.ok(match, `unexpected topic ${topic}`);
    assert.ok(message.logTime >= this.lastLogTime, `log time goes back at ${topic}`);
    this.lastLogTime = message.logTime;
    const data = message.data;
    this.lines.push(
      `${topic} ${message.logTime} ${message.publishTime} ${message.sequence} ${data.length} ${crc32(data)}`,
    );
    const [camera, kind] = [match[2], match[3] ?? "device_list"];
    this.counts[kind] = (this.counts[kind] ?? 0) + 1;
    if (channel.messageEncoding === "json") {
      assert.equal(schema.encoding, "jsonschema");
      const value = JSON.parse(new TextDecoder().decode(data));
      this.json.push({ topic, kind, value, sequence: message.sequence });
      if (kind === "frame_info") {
        assert.equal(value.frame, message.sequence);
        for (const stream of ["depth", "amplitude", "rgb"]) {
          const s = value.streams[stream];
          if (s.pixels_recorded) {
            this.expectedStamps.set(`${camera}/${stream}/${value.frame}`, s.sensor_timestamp);
          }
        }
      }
      return;
    }
    assert.equal(channel.messageEncoding, "cdr");
    assert.equal(schema.encoding, "ros2msg");
    const reader = this.reader(schema);
    const decoded = reader.readMessage(data);
    assert.equal(reader.lastReadHadTrailingBytes(), false, `${topic}: trailing bytes`);
    const stampUs = BigInt(decoded.header.stamp.sec) * 1000000n + BigInt(decoded.header.stamp.nanosec / 1000);
    if (stampUs > 0n) {
      assert.equal(message.publishTime, stampUs * 1000n, `${topic}: publish time is the stamp`);
    }
    if (kind === "imu") {
      assert.equal(schema.name, "sensor_msgs/msg/Imu");
      assert.equal(decoded.orientation_covariance[0], -1);
      const bytes = new ArrayBuffer(32);
      const view = new DataView(bytes);
      const values = [
        decoded.linear_acceleration.x, decoded.linear_acceleration.y, decoded.linear_acceleration.z,
        decoded.angular_velocity.x, decoded.angular_velocity.y, decoded.angular_velocity.z,
      ];
      values.forEach((v, i) => view.setFloat32(i * 4, v, true));
      view.setBigInt64(24, stampUs, true);
      this.compareChecksum(camera, message.sequence, "imu", new Uint8Array(bytes));
      return;
    }
    if (kind === "points") {
      assert.equal(schema.name, "sensor_msgs/msg/PointCloud2");
      assert.deepEqual(
        decoded.fields.map((f) => [f.name, f.offset, f.datatype, f.count]),
        [["x", 0, 7, 1], ["y", 4, 7, 1], ["z", 8, 7, 1], ["intensity", 12, 6, 1],
         ["time", 16, 5, 1], ["index", 20, 2, 1], ["row", 22, 4, 1], ["col", 24, 4, 1]],
      );
      assert.equal(decoded.point_step, 28);
      assert.equal(decoded.data.length, decoded.width * 28);
      assert.equal(decoded.row_step, decoded.width * 28);
      this.compareChecksum(camera, message.sequence, "points", decoded.data);
      return;
    }
    assert.equal(schema.name, "sensor_msgs/msg/Image");
    const encoding = /^(bgr8)$|^(8U|8S|16U|16S|32S|32F|64F)C(\d+)$/.exec(decoded.encoding);
    assert.ok(encoding, `${topic}: encoding ${decoded.encoding}`);
    const pixelBytes = encoding[1] ? 3 : bytesPerElement[encoding[2]] * Number(encoding[3]);
    assert.equal(decoded.step, decoded.width * pixelBytes);
    assert.equal(decoded.data.length, decoded.step * decoded.height);
    assert.equal(decoded.is_bigendian, 0);
    this.seenStamps.set(`${camera}/${kind}/${message.sequence}`, stampUs);
    this.compareChecksum(camera, message.sequence, kind, decoded.data);
  }

  compareChecksum(camera, sequence, stream, bytes) {
    if (!this.checksums) return;
    const expected = this.checksums.get(`${camera} ${sequence} ${stream}`);
    assert.ok(expected, `no checksum for camera ${camera} ${stream} ${sequence}`);
    assert.equal(`${bytes.length} ${crc32(bytes)}`, expected, `${stream} ${sequence}: bytes differ`);
    this.checked++;
  }

  finish() {
    // Every image's stamp is its frame's sensor timestamp, taken as microseconds.
    assert.equal(this.seenStamps.size, this.expectedStamps.size);
    for (const [key, us] of this.expectedStamps) {
      assert.equal(this.seenStamps.get(key), BigInt(us), `stamp of ${key}`);
    }
  }
}

function readChecksums(path) {
  const map = new Map();
  for (const line of readFileSync(path, "utf8").trim().split("\n")) {
    const [camera, sequence, stream, size, crc] = line.split(" ");
    map.set(`${camera} ${sequence} ${stream}`, `${size} ${crc}`);
  }
  return map;
}

async function readIndexed(path, checksums, compression = "zstd") {
  const handle = await open(path, "r");
  try {
    const size = (await handle.stat()).size;
    const readable = {
      size: async () => BigInt(size),
      read: async (offset, length) => {
        const buffer = new Uint8Array(Number(length));
        await handle.read(buffer, 0, Number(length), Number(offset));
        return buffer;
      },
    };
    const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });
    const checker = new MessageChecker(checksums);
    for await (const message of reader.readMessages({ validateCrcs: true })) {
      const channel = reader.channelsById.get(message.channelId);
      checker.add(message, channel, reader.schemasById.get(channel.schemaId));
    }
    checker.finish();
    assert.equal(BigInt(checker.lines.length), reader.statistics.messageCount);
    for (const chunk of reader.chunkIndexes) {
      assert.equal(chunk.compression, compression);
      assert.ok(chunk.messageEndTime - chunk.messageStartTime < 1000000000n, "a chunk spans over 1 s");
    }
    return { checker, reader };
  } finally {
    await handle.close();
  }
}

// Reads without the summary, as a reader does with a file cut short.
function readStreaming(bytes, checksums) {
  const reader = new McapStreamReader({ decompressHandlers, validateCrcs: true });
  reader.append(bytes);
  const schemas = new Map();
  const channels = new Map();
  const checker = new MessageChecker(checksums);
  for (let record; (record = reader.nextRecord()); ) {
    if (record.type === "Schema") schemas.set(record.id, record);
    if (record.type === "Channel") channels.set(record.id, record);
    if (record.type === "Message") {
      const channel = channels.get(record.channelId);
      checker.add(record, channel, schemas.get(channel.schemaId));
    }
  }
  return checker;
}

test("every stream of the default rig, read with its summary", async () => {
  // One second of the default rig is 131 MB of file and 527 MB of messages,
  // every stream of both cameras in several chunks.
  const run = await record(["--all", "--seconds", "1", "--streams", "all", "--checksums", "sums.txt",
                            "--output", "rig.mcap"]);
  assert.equal(run.code, 0, run.stderr);
  const file = join(work, "rig.mcap");
  const checksums = readChecksums(join(work, "sums.txt"));
  const { checker } = await readIndexed(file, checksums);
  for (const kind of ["depth", "amplitude", "rgb", "points", "imu", "frame_info", "device_info",
                      "settings", "status", "device_list"]) {
    assert.ok(checker.counts[kind] > 0, `no ${kind} message`);
  }
  // Every buffer the recorder took a checksum of is in the file, unchanged.
  assert.equal(checker.checked, checksums.size);
  const ours = ourDump(file);
  assert.deepEqual(ours.errors, []);
  assert.equal(ours.summary, true);
  assert.deepEqual(ours.messages, checker.lines);

  // The same file cut in the middle of a chunk: the stream reader and ours
  // find the same leading messages, all intact.
  const bytes = readFileSync(file);
  const cut = join(work, "cut.mcap");
  writeFileSync(cut, bytes.subarray(0, Math.floor(bytes.length * 0.6)));
  const streamed = readStreaming(readFileSync(cut), checksums);
  assert.ok(streamed.lines.length > 0);
  const oursCut = ourDump(cut);
  assert.deepEqual(oursCut.errors, []);
  assert.equal(oursCut.summary, false);
  assert.deepEqual(oursCut.messages, streamed.lines);
  assert.deepEqual(streamed.lines, checker.lines.slice(0, streamed.lines.length));
});

test("lz4 chunks (--compression lz4): the same messages through both readers", async () => {
  const run = await record(["--seconds", "1", "--compression", "lz4", "--checksums", "lz4.txt",
                            "--output", "lz4.mcap"]);
  assert.equal(run.code, 0, run.stderr);
  const file = join(work, "lz4.mcap");
  const checksums = readChecksums(join(work, "lz4.txt"));
  const { checker } = await readIndexed(file, checksums, "lz4");
  assert.ok(checker.counts.depth > 0, "no depth message");
  assert.equal(checker.checked, checksums.size);
  const ours = ourDump(file);
  assert.deepEqual(ours.errors, []);
  assert.deepEqual(ours.messages, checker.lines);
});

test("SIGINT ends the recording with a summary", async () => {
  const run = await record(["--output", "sigint.mcap"], {
    until: (stderr) => /\n\s*2 s /.test(stderr),
    signal: "SIGINT",
  });
  assert.equal(run.code, 0, run.stderr);
  assert.match(run.stdout, /stopped by stop signal/);
  const { checker, reader } = await readIndexed(join(work, "sigint.mcap"));
  assert.ok(reader.footer.summaryStart > 0n);
  assert.ok(checker.counts.depth > 0);
  assert.deepEqual(ourDump(join(work, "sigint.mcap")).messages, checker.lines);
});

test("SIGKILL leaves every complete chunk readable", async () => {
  // Killed once the progress line shows chunks on disk (megabytes written).
  const run = await record(["--output", "killed.mcap", "--checksums", "killed.txt"], {
    until: (stderr) => [...stderr.matchAll(/ ([0-9.]+) MB /g)].some((m) => Number(m[1]) >= 4),
    signal: "SIGKILL",
  });
  assert.equal(run.signal, "SIGKILL");
  const file = join(work, "killed.mcap");
  const streamed = readStreaming(readFileSync(file), readChecksums(join(work, "killed.txt")));
  assert.ok(streamed.counts.depth > 0, "no frame survived");
  const ours = ourDump(file);
  assert.equal(ours.summary, false);
  assert.deepEqual(ours.errors, []);
  assert.deepEqual(ours.messages, streamed.lines);
});

test("algorithm results, trigger mode and frames without ext_info", async () => {
  const obstacle = {
    kind: 19,
    obstacle: {
      state: 0, ground_a: 0.5, number_3d: 2, points: [[0.1, 0.2, 1.5, 255, 0, 128], [1, 2, 3]],
      number_box: 1,
      boxes: [{ width: 0.5, height: 0.4, depth: 0.3, center: [0.1, 0.2, 1.5], type_idx: 2,
                prev_id: -1, box_2d: [10, 20, 110, 220], type_name_len: 6, type_name: "carton" }],
    },
  };
  const scenario = {
    cameras: [{
      id: "ALG-1", ip: "10.9.0.1", settings: { "1069": 1, "1065": 4 },
      frames: [
        { ext_info: false, app_result: obstacle },
        { state: -28, app_result: { kind: 17, pallet: { ret: -1, x: 1.5, y: -0.25, yaw: 0.125 } } },
      ],
      then: "none",
    }],
  };
  const run = await record(["--output", "alg.mcap", "--streams", "depth,imu"], {
    scenario,
    until: (stderr) => /\n\s*1 s /.test(stderr),
    signal: "SIGTERM",
  });
  assert.equal(run.code, 0, run.stderr);
  const { checker } = await readIndexed(join(work, "alg.mcap"));
  const results = checker.json.filter((m) => m.kind === "algorithm_result").map((m) => m.value);
  assert.equal(results.length, 2);
  assert.equal(results[0].record, "obstacle");
  assert.deepEqual(results[0].obstacle.points, [[0.1, 0.2, 1.5, 255, 0, 128], [1, 2, 3, 0, 0, 0]]);
  assert.equal(results[0].obstacle.boxes[0].type_name, "carton");
  assert.deepEqual(results[0].obstacle.boxes[0].box_2d, [10, 20, 110, 220]);
  assert.equal(results[1].record, "pallet");
  assert.deepEqual(results[1].pallet, { ret: -1, x: 1.5, y: -0.25, yaw: 0.125 });
  const frames = checker.json.filter((m) => m.kind === "frame_info").map((m) => m.value);
  assert.equal(frames.length, 2);
  assert.equal(frames[0].ext_info, null);
  assert.equal(frames[1].frame_state, -28);
  assert.equal(frames[1].ext_info.depth_frame_id, 2);
  const settings = checker.json.find((m) => m.kind === "settings").value.settings;
  assert.equal(settings.find((s) => s.id === 1069).value, 1);
  const device = checker.json.find((m) => m.kind === "device_info").value;
  assert.equal(device.id, "ALG-1");
});

test("pieces (--split-seconds): each piece opens alone, the pieces hold every buffer once", async () => {
  const run = await record(["--all", "--seconds", "2.5", "--split-seconds", "1", "--checksums",
                            "pieces.txt", "--output", "pieces.mcap"]);
  assert.equal(run.code, 0, run.stderr);
  const names = readdirSync(work).filter((n) => /^pieces_\d{4}\.mcap$/.test(n)).sort();
  assert.ok(names.length >= 2, `pieces: ${names}`);
  names.forEach((name, i) => assert.equal(name, `pieces_${String(i + 1).padStart(4, "0")}.mcap`));
  const checksums = readChecksums(join(work, "pieces.txt"));
  let checked = 0;
  const frames = new Map(); // camera -> frame numbers, piece after piece
  for (const name of names) {
    // Checked against the buffers of this piece only: a buffer in two pieces
    // would be counted twice below.
    const { checker } = await readIndexed(join(work, name), checksums);
    for (const kind of ["device_list", "device_info", "settings", "depth", "frame_info"]) {
      assert.ok(checker.counts[kind] > 0, `${name}: no ${kind} message`);
    }
    assert.equal(checker.counts.device_list, 1, name);
    checked += checker.checked;
    for (const { topic, kind, sequence } of checker.json) {
      if (kind !== "frame_info") continue;
      const camera = topic.split("/")[1];
      if (!frames.has(camera)) frames.set(camera, []);
      frames.get(camera).push(sequence);
    }
    const ours = ourDump(join(work, name));
    assert.deepEqual(ours.errors, []);
    assert.equal(ours.summary, true);
    assert.deepEqual(ours.messages, checker.lines);
  }
  assert.equal(checked, checksums.size, "every buffer the recorder queued, once");
  assert.equal(frames.size, 2);
  for (const [camera, numbers] of frames) {
    numbers.forEach((n, i) => i > 0 && assert.ok(n > numbers[i - 1], `${camera}: ${numbers}`));
  }
});
