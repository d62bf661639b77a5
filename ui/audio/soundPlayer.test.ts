// @vitest-environment node
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ObservableStore } from "../base/store/observableStore";
import { ManualClock } from "../arena/match/testClock";
import type { RoomStateSnapshot } from "../arena/protocol";
import { playingSnapshot } from "../arena/testSnapshots";
import { parseLaunchConfig } from "../persistence/launchConfig";
import { normalizeSettings } from "../persistence/settings";
import { SoundCuePlayer } from "./soundCuePlayer";
import {
  AudioNotRunningError,
  loadSound,
  playMediaElement,
  playSound,
  resetSoundPlayer,
  WebAudioOutput,
  type AudioContextLike,
} from "./soundPlayer";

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
  // A page that has not seen a user gesture: resume() leaves the context suspended.
  static resumeBlocked = false;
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
    if (!FakeAudioContext.resumeBlocked) this.state = "running";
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
  sources: { onended: (() => void) | null; stopped: boolean }[] = [];
  createBufferSource() {
    const source = this.node({
      kind: "source",
      buffer: null,
      onended: null as (() => void) | null,
      stopped: false,
      start: () => this.started++,
      stop: () => {
        source.stopped = true;
      },
      disconnect: () => {},
    });
    this.sources.push(source);
    return source;
  }
  createGain() {
    const gain = this.node({ kind: "gain", gain: { value: 1 } });
    this.gains.push(gain);
    return gain;
  }
}

beforeEach(() => {
  FakeAudioContext.instances = [];
  FakeAudioContext.resumeBlocked = false;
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

describe("WebAudioOutput", () => {
  const output = (options: { createContext?: () => AudioContextLike } = {}) =>
    new WebAudioOutput({
      createContext: options.createContext ?? (() => new FakeAudioContext() as unknown as AudioContextLike),
      fetch: (url) => fetch(base + url),
    });

  it("replaces a closed context and decodes again for the new one", async () => {
    const audio = output();
    await audio.start("/se/count_beep.mp3");
    await FakeAudioContext.instances[0]!.close();
    await audio.start("/se/count_beep.mp3");

    expect(FakeAudioContext.instances).toHaveLength(2);
    expect(FakeAudioContext.instances.map((ctx) => ctx.decodedBytes.length)).toEqual([1, 1]);
    expect(FakeAudioContext.instances[1]?.started).toBe(1);
  });

  it("refuses to play when the context stays suspended", async () => {
    FakeAudioContext.resumeBlocked = true;
    await expect(output().start("/se/count_beep.mp3")).rejects.toBeInstanceOf(AudioNotRunningError);
    expect(FakeAudioContext.instances[0]?.started).toBe(0);
  });

  it("gives up on a resume that never settles after the wait it was given", async () => {
    const waits: number[] = [];
    const audio = new WebAudioOutput({
      createContext: () => {
        const ctx = new FakeAudioContext();
        ctx.resume = () => new Promise<void>(() => {});
        return ctx as unknown as AudioContextLike;
      },
      fetch: (url) => fetch(base + url),
      resumeWaitMs: 750,
      wait: async (ms) => {
        waits.push(ms);
      },
    });
    await expect(audio.start("/se/count_beep.mp3")).rejects.toThrow("Audio output is suspended.");
    expect(waits).toEqual([750]);
  });

  it("reports the end of a sound once, whether it played out or was stopped", async () => {
    const ended: string[] = [];
    const audio = output();
    const first = await audio.start("/se/count_go.mp3", 1, () => ended.push("first"));
    const second = await audio.start("/se/count_go.mp3", 1, () => ended.push("second"));
    const [firstSource, secondSource] = FakeAudioContext.instances[0]!.sources;

    firstSource?.onended?.();
    first.stop();
    second.stop();
    second.stop();
    secondSource?.onended?.();

    expect(ended).toEqual(["first", "second"]);
    expect([firstSource?.stopped, secondSource?.stopped]).toEqual([false, true]);
  });
});

describe("playMediaElement", () => {
  class FakeAudioElement extends EventTarget {
    static instances: FakeAudioElement[] = [];
    static refuse: Error | null = null;
    volume = 1;
    paused = true;
    constructor(readonly src: string) {
      super();
      FakeAudioElement.instances.push(this);
    }
    async play() {
      if (FakeAudioElement.refuse) throw FakeAudioElement.refuse;
      this.paused = false;
    }
    pause() {
      this.paused = true;
    }
    removeAttribute() {}
  }

  beforeEach(() => {
    FakeAudioElement.instances = [];
    FakeAudioElement.refuse = null;
    vi.stubGlobal("Audio", FakeAudioElement);
  });

  it("plays the file at the clamped gain and reports its end once", async () => {
    let ended = 0;
    const sound = await playMediaElement("/se/cancel.mp3", 1.5, () => ended++);
    const [element] = FakeAudioElement.instances;
    expect(element).toMatchObject({ src: "/se/cancel.mp3", volume: 1, paused: false });

    element!.dispatchEvent(new Event("ended"));
    sound.stop();
    expect(ended).toBe(1);
  });

  it("stops a playing element", async () => {
    const sound = await playMediaElement("/se/cancel.mp3", 0.3);
    sound.stop();
    expect(FakeAudioElement.instances[0]).toMatchObject({ volume: 0.3, paused: true });
  });

  it.each([
    { label: "the element refuses to play", setup: () => (FakeAudioElement.refuse = new Error("play() refused")), message: "play() refused" },
    { label: "there is no media element", setup: () => vi.stubGlobal("Audio", undefined), message: "No media player is available." },
  ])("rejects when $label", async ({ setup, message }) => {
    setup();
    await expect(playMediaElement("/se/cancel.mp3")).rejects.toThrow(message);
  });
});

// The cue player over the Web Audio output, with files served over HTTP and a recording media player.
describe("sound cues through Web Audio", () => {
  const T0 = Date.parse("2026-12-15T12:00:00.000Z");

  function roundSnapshot(): RoomStateSnapshot {
    const snapshot = playingSnapshot(2, 4);
    return { ...snapshot, current_round: { ...snapshot.current_round!, round_started_at: new Date(T0).toISOString() } };
  }

  function cuePlayer(createContext: () => AudioContextLike) {
    const clock = new ManualClock(T0 - 1000);
    const session = new ObservableStore({ snapshot: roundSnapshot(), audioEvents: [] });
    const saved = normalizeSettings({ voiceVolume: 60 }, parseLaunchConfig(""), () => "p1");
    const settings = new ObservableStore({ saved });
    const direct: { url: string; gain: number }[] = [];
    const audio = new WebAudioOutput({ createContext, fetch: (url) => fetch(base + url) });
    const player = new SoundCuePlayer(session, settings, {
      clock,
      output: {
        playBuffered: (url, gain, onEnded) => audio.start(url, gain, onEnded),
        playDirect: async (url, gain) => {
          direct.push({ url, gain });
          return { stop() {} };
        },
      },
    });
    return { clock, player, direct };
  }

  it("fetches and decodes each cue file once for a whole round, the beeps sharing one decode", async () => {
    const { clock, player, direct } = cuePlayer(() => new FakeAudioContext() as unknown as AudioContextLike);
    player.start();
    // Every cue asks for its sound before the first file has arrived.
    clock.advance(60_000);

    await vi.waitFor(() => expect(FakeAudioContext.instances[0]?.started).toBe(16), { timeout: 10_000 });
    const [ctx] = FakeAudioContext.instances;
    expect(FakeAudioContext.instances).toHaveLength(1);
    expect(ctx?.decodedBytes).toHaveLength(4);
    expect(Object.fromEntries(hits)).toEqual({
      "/se/round_intro.mp3": 1,
      "/se/count_beep.mp3": 1,
      "/se/phase_locked.mp3": 1,
      "/se/count_go.mp3": 1,
    });
    expect(ctx?.gains.every((node) => node.gain.value === 0.6)).toBe(true);
    expect(direct).toEqual([]);
    player.stop();
  });

  it.each([
    {
      label: "Web Audio is missing",
      createContext: (): AudioContextLike => {
        throw new Error("Web Audio is not available.");
      },
    },
    {
      label: "the context cannot run",
      createContext: () => {
        FakeAudioContext.resumeBlocked = true;
        return new FakeAudioContext() as unknown as AudioContextLike;
      },
    },
  ])("falls back to the media player when $label", async ({ createContext }) => {
    const { clock, player, direct } = cuePlayer(createContext);
    player.start();
    clock.advance(1_000);

    await vi.waitFor(() => expect(direct).toEqual([{ url: "/se/round_intro.mp3", gain: 0.6 }]), { timeout: 10_000 });
    expect(player.getState()).toMatchObject({ phase: "PLAYING", detail: "Playing round_intro." });
    player.stop();
  });

  it("falls back when a file cannot be fetched, and fetches it again for the next cue", async () => {
    const { clock, player, direct } = cuePlayer(() => new FakeAudioContext() as unknown as AudioContextLike);
    failNext.set("/se/count_beep.mp3", 503);
    player.start();
    clock.advance(36_000);
    await vi.waitFor(() => expect(direct).toEqual([{ url: "/se/count_beep.mp3", gain: 0.6 }]), { timeout: 10_000 });

    clock.advance(1_000);
    // The round's intro and the beep of 36 s.
    await vi.waitFor(() => expect(FakeAudioContext.instances[0]?.started).toBe(2), { timeout: 10_000 });
    expect(hits.get("/se/count_beep.mp3")).toBe(2);
    expect(direct).toHaveLength(1);
    player.stop();
  });
});
