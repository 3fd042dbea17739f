// Opens each MCAP file given on the command line with the independent reader
// (@mcap/core's indexed reader, CRCs checked) and prints one JSON line per
// file: its message count, whether it has a summary, and per camera the first
// and last frame number and whether the frame numbers are continuous.
// Run from a folder whose node_modules holds @mcap/core and @mcap/support
// (the build tree's tests/e2e/camera_recorder/recording_js).
import { McapIndexedReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";
import { open } from "node:fs/promises";

const decompressHandlers = await loadDecompressHandlers();
for (const path of process.argv.slice(2)) {
  const handle = await open(path, "r");
  const size = (await handle.stat()).size;
  const readable = {
    size: async () => BigInt(size),
    read: async (offset, length) => {
      const buffer = new Uint8Array(Number(length));
      await handle.read(buffer, 0, Number(length), Number(offset));
      return buffer;
    },
  };
  const result = { path, ok: false };
  try {
    const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });
    const frames = {};
    let messages = 0;
    for await (const message of reader.readMessages({ validateCrcs: true })) {
      messages++;
      const topic = reader.channelsById.get(message.channelId).topic;
      const match = /^\/camera_(\d+)\/frame_info$/.exec(topic);
      if (match) (frames[match[1]] ??= []).push(message.sequence);
    }
    result.ok = true;
    result.messages = messages;
    result.cameras = Object.fromEntries(Object.entries(frames).map(([camera, numbers]) => [camera, {
      first: numbers[0],
      last: numbers[numbers.length - 1],
      continuous: numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1),
    }]));
  } catch (error) {
    result.error = String(error);
  }
  await handle.close();
  console.log(JSON.stringify(result));
}
