// Decodes sound files once and plays them through one shared AudioContext.

let context: AudioContext | null = null;
const decoded = new Map<string, Promise<AudioBuffer>>();

function audioContext(): AudioContext {
  context ??= new AudioContext();
  return context;
}

async function fetchAndDecode(url: string): Promise<AudioBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Could not load sound ${url}: HTTP ${response.status}`);
  // The body is decoded whatever the response's content type says: under the app:// scheme it
  // arrives without one.
  const bytes = await response.arrayBuffer();
  return audioContext().decodeAudioData(bytes);
}

// Loads and decodes `url`, once. A failed load is forgotten so that a later call tries again.
export function loadSound(url: string): Promise<AudioBuffer> {
  let pending = decoded.get(url);
  if (!pending) {
    pending = fetchAndDecode(url);
    decoded.set(url, pending);
    pending.catch(() => {
      if (decoded.get(url) === pending) decoded.delete(url);
    });
  }
  return pending;
}

export interface PlayingSound {
  // Ends the sound now; calling it again, or after the sound has ended, does nothing.
  stop(): void;
}

// Plays `url` at `gain` (clamped to 0..1) and hands back a way to cut it short. Resolves once
// playback has started.
export async function startSound(url: string, gain = 1): Promise<PlayingSound> {
  const buffer = await loadSound(url);
  const ctx = audioContext();
  // WebKit may create the context suspended until a user gesture has been seen.
  if (ctx.state === "suspended") await ctx.resume();
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  const volume = ctx.createGain();
  volume.gain.value = Number.isNaN(gain) ? 1 : Math.min(1, Math.max(0, gain));
  source.connect(volume).connect(ctx.destination);
  source.start();
  let stopped = false;
  return {
    stop() {
      if (stopped) return;
      stopped = true;
      try {
        source.stop();
      } catch {
        // The context was closed meanwhile; the sound is already silent.
      }
      source.disconnect();
    },
  };
}

// Plays `url` at `gain` (clamped to 0..1). Resolves once playback has started.
export async function playSound(url: string, gain = 1): Promise<void> {
  await startSound(url, gain);
}

// Drops decoded sounds and the context; for tests and for a page that is torn down.
export async function resetSoundPlayer(): Promise<void> {
  decoded.clear();
  const ctx = context;
  context = null;
  if (ctx && ctx.state !== "closed") await ctx.close();
}
