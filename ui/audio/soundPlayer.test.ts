// @vitest-environment node
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadSound, playSound, resetSoundPlayer } from "./soundPlayer";

// Files are fetched from a real local HTTP server that, like the app:// scheme, sends no
// Content-Type. Web Audio does not exist outside a browser, so the AudioContext is a stand-in
// that records what it is asked to do.

const seDir = fileURLToPath(new URL("../public/se/", import.meta.url));
let server: Server;
let base: string;
const hits = new Map<string, number>();
const failNext = new Map<string, number>();

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const path = req.url ?? "/";
    hits.set(path, (hits.get(path) ?? 0) + 1);
    const failStatus = failNext.get(path);
    if (failStatus) {
      failNext.delete(path);
      res.writeHead(failStatus).end();
      return;
    }
    try {
      const body = await readFile(seDir + path.replace(/^\/se\//, ""));
      res.writeHead(200, { "Content-Length": body.length }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  await new Promise((resolve) => server.close(resolve));
});

class FakeAudioContext {
  static instances: FakeAudioContext[] = [];
  state: AudioContextState = "suspended";
  destination = { node: "destination" };
  decodedBytes: Uint8Array[] = [];
  connections: [unknown, unknown][] = [];
  started = 0;
  gains: { gain: { value: number } }[] = [];

  constructor() {
    FakeAudioContext.instances.push(this);
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    this.decodedBytes.push(new Uint8Array(bytes));
    return { duration: 1, byteLength: bytes.byteLength };
  }
  async resume() {
    this.state = "running";
  }
  async close() {
    this.state = "closed";
  }
  private node<T extends object>(extra: T) {
    const node = {
      ...extra,
      connect: (target: unknown) => {
        this.connections.push([node, target]);
        return target;
      },
    };
    return node;
  }
  createBufferSource() {
    return this.node({ kind: "source", buffer: null, start: () => this.started++ });
  }
  createGain() {
    const gain = this.node({ kind: "gain", gain: { value: 1 } });
    this.gains.push(gain);
    return gain;
  }
}

beforeEach(() => {
  FakeAudioContext.instances = [];
  hits.clear();
  vi.stubGlobal("AudioContext", FakeAudioContext);
});

afterEach(async () => {
  await resetSoundPlayer();
  vi.unstubAllGlobals();
});

describe("loadSound", () => {
  it("decodes the served bytes although the response has no content type", async () => {
    const url = `${base}/se/count_beep.mp3`;
    const response = await fetch(url);
    expect(response.headers.get("content-type")).toBeNull();
    const expected = new Uint8Array(await response.arrayBuffer());
    hits.clear();

    await loadSound(url);

    const [ctx] = FakeAudioContext.instances;
    expect(ctx?.decodedBytes).toEqual([expected]);
  });

  it("fetches and decodes each file once", async () => {
    const url = `${base}/se/round_intro.mp3`;
    const [first, second] = await Promise.all([loadSound(url), loadSound(url)]);
    const third = await loadSound(url);

    expect(second).toBe(first);
    expect(third).toBe(first);
    expect(hits.get("/se/round_intro.mp3")).toBe(1);
    expect(FakeAudioContext.instances[0]?.decodedBytes).toHaveLength(1);
  });

  it("rejects on an HTTP error and tries again on the next call", async () => {
    const url = `${base}/se/cancel.mp3`;
    failNext.set("/se/cancel.mp3", 503);

    await expect(loadSound(url)).rejects.toThrow(`Could not load sound ${url}: HTTP 503`);
    await expect(loadSound(url)).resolves.toMatchObject({ duration: 1 });
    expect(hits.get("/se/cancel.mp3")).toBe(2);
  });

  it("rejects for a missing file", async () => {
    await expect(loadSound(`${base}/se/missing.mp3`)).rejects.toThrow("HTTP 404");
  });
});

describe("playSound", () => {
  it("resumes a suspended context and plays through a gain node to the output", async () => {
    await playSound(`${base}/se/error.mp3`, 0.4);

    const [ctx] = FakeAudioContext.instances;
    expect(ctx?.state).toBe("running");
    expect(ctx?.started).toBe(1);
    const [[source, gain], [gainAgain, output]] = ctx!.connections as [
      [{ kind: string; buffer: unknown }, unknown],
      [unknown, unknown],
    ];
    expect(source.kind).toBe("source");
    expect(source.buffer).toMatchObject({ duration: 1 });
    expect(gainAgain).toBe(gain);
    expect(output).toBe(ctx?.destination);
    expect(ctx?.gains[0]?.gain.value).toBeCloseTo(0.4);
  });

  it.each([
    [1.7, 1],
    [-0.5, 0],
    [Number.NaN, 1],
    [0, 0],
  ])("clamps gain %d to %d", async (requested, applied) => {
    await playSound(`${base}/se/count_go.mp3`, requested);
    expect(FakeAudioContext.instances[0]?.gains[0]?.gain.value).toBe(applied);
  });

  it("rejects without playing when the sound cannot be loaded", async () => {
    await expect(playSound(`${base}/se/missing.mp3`)).rejects.toThrow("HTTP 404");
    expect(FakeAudioContext.instances.every((ctx) => ctx.started === 0)).toBe(true);
  });
});
