import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetSoundPlayer } from "../../audio/soundPlayer";
import { playPreviewSound, usePreviewSound, type PlayPreview } from "./previewSound";

// Web Audio does not exist outside a browser: the context is a stand-in that records what its
// source nodes are asked to do. The bytes come through a data: URL, fetched for real.

class FakeAudioContext {
  static last: FakeAudioContext | null = null;
  state: AudioContextState = "running";
  destination = {};
  sources: { started: number; stopped: number; disconnected: number }[] = [];
  gains: number[] = [];
  constructor() {
    FakeAudioContext.last = this;
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    return { byteLength: bytes.byteLength };
  }
  async close() {
    this.state = "closed";
  }
  createBufferSource() {
    const record = { started: 0, stopped: 0, disconnected: 0 };
    this.sources.push(record);
    return {
      buffer: null,
      connect: (target: unknown) => target,
      start: () => record.started++,
      stop: () => record.stopped++,
      disconnect: () => record.disconnected++,
    };
  }
  createGain() {
    const gains = this.gains;
    const node = {
      gain: {
        set value(v: number) {
          gains.push(v);
        },
      },
      connect: (target: unknown) => target,
    };
    return node;
  }
}

const BEEP = "data:audio/mpeg;base64,AAECAw==";

beforeEach(() => {
  vi.stubGlobal("AudioContext", FakeAudioContext);
});

afterEach(async () => {
  await resetSoundPlayer();
  vi.unstubAllGlobals();
});

describe("playPreviewSound", () => {
  it("plays once at the given gain and can be stopped once", async () => {
    const playing = await playPreviewSound(BEEP, 0.3);
    const ctx = FakeAudioContext.last!;
    expect(ctx.gains).toEqual([0.3]);
    expect(ctx.sources).toEqual([{ started: 1, stopped: 0, disconnected: 0 }]);

    playing?.stop();
    playing?.stop();
    expect(ctx.sources).toEqual([{ started: 1, stopped: 1, disconnected: 1 }]);
  });
});

function deferred() {
  let resolve: (handle: { stop(): void }) => void = () => {};
  const promise = new Promise<{ stop(): void }>((r) => (resolve = r));
  return { promise, resolve };
}

describe("usePreviewSound", () => {
  it("stops a preview that starts only after a newer one was asked for", async () => {
    const slow = deferred();
    const fast = { stop: vi.fn() };
    const late = { stop: vi.fn() };
    const play = vi.fn<PlayPreview>().mockReturnValueOnce(slow.promise).mockResolvedValueOnce(fast);
    const { result, unmount } = renderHook(() => usePreviewSound(play));

    act(() => result.current.play("/se/count_beep.mp3", 0.5));
    await act(async () => result.current.play("/se/count_beep.mp3", 0.6));
    await act(async () => slow.resolve(late));

    expect(late.stop).toHaveBeenCalledTimes(1);
    expect(fast.stop).not.toHaveBeenCalled();
    unmount();
    expect(fast.stop).toHaveBeenCalledTimes(1);
  });

  it("stops a preview that starts after the screen was left", async () => {
    const slow = deferred();
    const late = { stop: vi.fn() };
    const { result, unmount } = renderHook(() => usePreviewSound(() => slow.promise));
    act(() => result.current.play("/se/count_beep.mp3", 1));
    unmount();
    await act(async () => slow.resolve(late));
    expect(late.stop).toHaveBeenCalledTimes(1);
  });

  it("forgets a player that throws instead of rejecting", () => {
    const { result } = renderHook(() =>
      usePreviewSound(() => {
        throw new Error("no audio");
      }),
    );
    expect(() => result.current.play("/se/count_beep.mp3", 1)).not.toThrow();
  });
});
