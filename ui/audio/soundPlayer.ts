// Plays sound files through Web Audio: one shared AudioContext per output, each file fetched and
// decoded once per context and kept decoded, so that a countdown beep starts without delay.

export interface PlayingSound {
  // Ends the sound now; calling it again, or after the sound has ended, does nothing.
  stop(): void;
}

// The parts of an AudioContext this module uses; tests hand in a stand-in.
export interface AudioContextLike {
  readonly state: AudioContextState | string;
  readonly destination: unknown;
  decodeAudioData(bytes: ArrayBuffer): Promise<AudioBuffer>;
  resume(): Promise<void>;
  close(): Promise<void>;
  createBufferSource(): AudioBufferSourceNodeLike;
  createGain(): GainNodeLike;
}

export interface AudioBufferSourceNodeLike {
  buffer: AudioBuffer | null;
  onended: (() => void) | null;
  connect(target: unknown): unknown;
  disconnect(): void;
  start(): void;
  stop(): void;
}

export interface GainNodeLike {
  gain: { value: number };
  connect(target: unknown): unknown;
}

export interface FetchResponseLike {
  ok: boolean;
  status: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface WebAudioOutputOptions {
  // Throws when the page has no Web Audio; the default uses the page's AudioContext.
  createContext?: () => AudioContextLike;
  fetch?: (url: string) => Promise<FetchResponseLike>;
  // How long a suspended context is given to resume before the sound is refused; a page that
  // has seen no user gesture may leave resume() pending for good.
  resumeWaitMs?: number;
  wait?: (ms: number) => Promise<void>;
}

export const RESUME_WAIT_MS = 1000;

// A file that could not be fetched; `status` is the response's status code.
export class SoundLoadError extends Error {
  constructor(
    readonly url: string,
    readonly status: number,
  ) {
    super(`Could not load sound ${url}: HTTP ${status}`);
    this.name = "SoundLoadError";
  }
}

// The context exists but stays suspended (no user gesture seen yet, or no output device).
export class AudioNotRunningError extends Error {
  constructor(state: string) {
    super(`Audio output is ${state}.`);
    this.name = "AudioNotRunningError";
  }
}

function pageAudioContext(): AudioContextLike {
  const Constructor = (globalThis as { AudioContext?: new () => AudioContextLike }).AudioContext;
  if (typeof Constructor !== "function") throw new Error("Web Audio is not available.");
  return new Constructor();
}

function pageFetch(url: string): Promise<FetchResponseLike> {
  return fetch(url);
}

export function clampGain(gain: number): number {
  return Number.isNaN(gain) ? 1 : Math.min(1, Math.max(0, gain));
}

export class WebAudioOutput {
  private readonly createContext: () => AudioContextLike;
  private readonly fetchFile: (url: string) => Promise<FetchResponseLike>;
  private readonly resumeWaitMs: number;
  private readonly wait: (ms: number) => Promise<void>;
  private ctx: AudioContextLike | null = null;
  // One entry per file: the decode in progress or its result. Requests during a decode share it.
  private decoded = new Map<string, Promise<AudioBuffer>>();

  constructor(options: WebAudioOutputOptions = {}) {
    this.createContext = options.createContext ?? pageAudioContext;
    this.fetchFile = options.fetch ?? pageFetch;
    this.resumeWaitMs = options.resumeWaitMs ?? RESUME_WAIT_MS;
    this.wait = options.wait ?? ((ms) => new Promise((resolve) => globalThis.setTimeout(resolve, ms)));
  }

  // The shared context, made on first use. A closed one is replaced, and the buffers decoded for
  // it go with it.
  context(): AudioContextLike {
    if (!this.ctx || this.ctx.state === "closed") {
      this.decoded = new Map();
      this.ctx = null;
      this.ctx = this.createContext();
    }
    return this.ctx;
  }

  private async fetchAndDecode(ctx: AudioContextLike, url: string): Promise<AudioBuffer> {
    const response = await this.fetchFile(url);
    if (!response.ok) throw new SoundLoadError(url, response.status);
    // The body is decoded whatever the response's content type says: under the app:// scheme it
    // arrives without one.
    const bytes = await response.arrayBuffer();
    return ctx.decodeAudioData(bytes);
  }

  // Loads and decodes `url`, once per context. A failed load is forgotten so that a later call
  // tries again.
  load(url: string): Promise<AudioBuffer> {
    const ctx = this.context();
    const cache = this.decoded;
    let pending = cache.get(url);
    if (!pending) {
      pending = this.fetchAndDecode(ctx, url);
      cache.set(url, pending);
      const mine = pending;
      mine.catch(() => {
        if (cache.get(url) === mine) cache.delete(url);
      });
    }
    return pending;
  }

  // Plays `url` at `gain` (clamped to 0..1). Resolves once playback has started; `onEnded` is
  // called when the sound has played out or was stopped.
  async start(url: string, gain = 1, onEnded?: () => void): Promise<PlayingSound> {
    const ctx = this.context();
    // WebKit may create the context suspended until a user gesture has been seen.
    if (ctx.state === "suspended") {
      // A refusal is judged by the state below.
      await Promise.race([ctx.resume().catch(() => {}), this.wait(this.resumeWaitMs)]);
      if ((ctx.state as string) !== "running") throw new AudioNotRunningError(ctx.state);
    }
    const buffer = await this.load(url);
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    const volume = ctx.createGain();
    volume.gain.value = clampGain(gain);
    source.connect(volume);
    volume.connect(ctx.destination);
    let ended = false;
    const finish = () => {
      if (ended) return;
      ended = true;
      source.onended = null;
      onEnded?.();
    };
    source.onended = finish;
    source.start();
    return {
      stop() {
        if (ended) return;
        try {
          source.stop();
        } catch {
          // The context was closed meanwhile; the sound is already silent.
        }
        source.disconnect();
        finish();
      },
    };
  }

  // Drops decoded sounds and the context.
  async reset(): Promise<void> {
    this.decoded = new Map();
    const ctx = this.ctx;
    this.ctx = null;
    if (ctx && ctx.state !== "closed") await ctx.close();
  }
}

// The page's one output, shared by the settings preview and the sound cues.
export const sharedAudioOutput = new WebAudioOutput();

export function loadSound(url: string): Promise<AudioBuffer> {
  return sharedAudioOutput.load(url);
}

export function startSound(url: string, gain = 1, onEnded?: () => void): Promise<PlayingSound> {
  return sharedAudioOutput.start(url, gain, onEnded);
}

export async function playSound(url: string, gain = 1): Promise<void> {
  await startSound(url, gain);
}

// For tests and for a page that is torn down.
export function resetSoundPlayer(): Promise<void> {
  return sharedAudioOutput.reset();
}

// The simple player used when Web Audio cannot play: a media element per sound.
export async function playMediaElement(url: string, gain = 1, onEnded?: () => void): Promise<PlayingSound> {
  const AudioElement = (globalThis as { Audio?: new (src?: string) => HTMLAudioElement }).Audio;
  if (typeof AudioElement !== "function") throw new Error("No media player is available.");
  const element = new AudioElement(url);
  element.volume = clampGain(gain);
  let ended = false;
  const finish = () => {
    if (ended) return;
    ended = true;
    element.removeEventListener("ended", finish);
    onEnded?.();
  };
  element.addEventListener("ended", finish);
  await element.play();
  return {
    stop() {
      if (ended) return;
      element.pause();
      element.removeAttribute("src");
      finish();
    },
  };
}
