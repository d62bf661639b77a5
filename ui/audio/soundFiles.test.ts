// @vitest-environment node
import { readFileSync, statSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { SOUND_FILES } from "./soundFiles";

const publicDir = fileURLToPath(new URL("../public", import.meta.url));

// The first MPEG audio frame header, after an ID3v2 tag if there is one.
function firstFrameHeader(bytes: Uint8Array) {
  let offset = 0;
  if (bytes[0] === 0x49 && bytes[1] === 0x44 && bytes[2] === 0x33) {
    const size = ((bytes[6]! & 0x7f) << 21) | ((bytes[7]! & 0x7f) << 14) | ((bytes[8]! & 0x7f) << 7) | (bytes[9]! & 0x7f);
    offset = 10 + size;
  }
  const [b0, b1, b2, b3] = [bytes[offset]!, bytes[offset + 1]!, bytes[offset + 2]!, bytes[offset + 3]!];
  const layer3Bitrates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
  return {
    sync: b0 === 0xff && (b1 & 0xe0) === 0xe0,
    mpeg1: ((b1 >> 3) & 3) === 3,
    layer3: ((b1 >> 1) & 3) === 1,
    sampleRate: [44100, 48000, 32000][(b2 >> 2) & 3],
    mono: ((b3 >> 6) & 3) === 3,
    kbps: layer3Bitrates[b2 >> 4],
  };
}

describe("shipped sound cues", () => {
  it.each(Object.entries(SOUND_FILES))("%s (%s) is a small mono 44.1 kHz MP3", (_name, url) => {
    const path = publicDir + url;
    const header = firstFrameHeader(readFileSync(path));

    expect(header).toMatchObject({ sync: true, mpeg1: true, layer3: true, sampleRate: 44100, mono: true });
    expect(header.kbps).toBeLessThanOrEqual(64);
    expect(statSync(path).size).toBeLessThan(16 * 1024);
  });
});
