// Reading the viewer's binary frame messages and colouring their values.

export const CHANNEL = { depth: 0, amplitude: 1, rgb: 2, points: 3 };
export const ENCODING = { raw: 0, deflate: 1, jpeg: 2 };
// The header's size and fields are those of wire_format.h (frame_header_bytes,
// frame_header); the viewer's unit test reads this file and checks both
// against what the viewer writes, so keep the form `name: view.getX(offset`.
const HEADER_BYTES = 48;

// The 48-byte little-endian header (see wire_format.h) and the payload.
export function readFrame(buffer) {
  const view = new DataView(buffer);
  const header = {
    channel: view.getUint8(0),
    camera: view.getUint8(1),
    encoding: view.getUint8(2),
    valueBytes: view.getUint8(3),
    width: view.getUint16(4, true),
    height: view.getUint16(6, true),
    valuesPerPixel: view.getUint8(8),
    frameId: view.getInt32(12, true),
    sensorTimestamp: view.getBigInt64(16, true),
    deliveredUnixUs: Number(view.getBigInt64(24, true)),
    cameraSkipped: view.getUint32(32, true),
    viewerSkipped: view.getUint32(36, true),
    payloadBytes: view.getUint32(40, true),
  };
  header.payload = new Uint8Array(buffer, HEADER_BYTES, header.payloadBytes);
  return header;
}

async function inflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Response(stream).arrayBuffer();
}

// The values of a depth or amplitude message as a typed array (one value per
// pixel: the first channel of each).
export async function readValues(frame) {
  const raw = frame.encoding === ENCODING.deflate ? await inflate(frame.payload)
    : frame.payload.slice().buffer;
  const count = frame.width * frame.height * frame.valuesPerPixel;
  let values;
  if (frame.valueBytes === 2) values = new Uint16Array(raw, 0, count);
  else if (frame.valueBytes === 4) values = new Float32Array(raw, 0, count);
  else values = new Uint8Array(raw, 0, count);
  if (frame.valuesPerPixel === 1) return values;
  const first = new values.constructor(frame.width * frame.height);
  for (let i = 0; i < first.length; i++) first[i] = values[i * frame.valuesPerPixel];
  return first;
}

// The JET colour map as packed RGBA words (little-endian: 0xAABBGGRR).
export function jet(t) {
  const clamp = (v) => Math.max(0, Math.min(1, v));
  const r = clamp(1.5 - Math.abs(4 * t - 3));
  const g = clamp(1.5 - Math.abs(4 * t - 2));
  const b = clamp(1.5 - Math.abs(4 * t - 1));
  return (255 << 24) | (Math.round(b * 255) << 16) | (Math.round(g * 255) << 8) | Math.round(r * 255);
}

// A table from every 16-bit value to its colour: `low` and below map to the
// start of the map, `high` and above to its end, 0 (no measurement) to black.
export function colourTable(low, high) {
  const table = new Uint32Array(65536);
  const span = Math.max(1, high - low);
  for (let v = 1; v < 65536; v++) table[v] = jet(Math.max(0, Math.min(1, (v - low) / span)));
  table[0] = 0xff000000;
  return table;
}

// Colours `values` into `image` (ImageData of the same size) through `table`.
export function colourise(values, table, image) {
  const pixels = new Uint32Array(image.data.buffer);
  if (values instanceof Uint16Array || values instanceof Uint8Array) {
    for (let i = 0; i < values.length; i++) pixels[i] = table[values[i]];
  } else {
    for (let i = 0; i < values.length; i++) {
      pixels[i] = table[Math.max(0, Math.min(65535, Math.round(values[i])))];
    }
  }
}
