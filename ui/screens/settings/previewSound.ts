import { useCallback, useEffect, useRef } from "react";
import { startSound } from "../../audio/soundPlayer";

export const PREVIEW_SOUND_URL = "/se/count_beep.mp3";

export type PlayPreview = (url: string, gain: number) => Promise<{ stop(): void } | void>;

export const playPreviewSound: PlayPreview = (url, gain) => startSound(url, gain);

// The one preview sound the settings screen may be playing. Starting a preview or unmounting
// stops the previous one; a preview that resolves after it was superseded is stopped at once,
// and one that cannot start is forgotten without a message.
export function usePreviewSound(playPreview: PlayPreview) {
  const current = useRef<{ stop(): void } | null>(null);
  const generation = useRef(0);

  const stop = useCallback(() => {
    generation.current += 1;
    const playing = current.current;
    current.current = null;
    playing?.stop();
  }, []);

  const play = useCallback(
    (url: string, gain: number) => {
      stop();
      const mine = generation.current;
      let started: ReturnType<PlayPreview>;
      try {
        started = playPreview(url, gain);
      } catch {
        return;
      }
      started.then(
        (handle) => {
          if (!handle) return;
          if (generation.current === mine) current.current = handle;
          else handle.stop();
        },
        () => {},
      );
    },
    [playPreview, stop],
  );

  useEffect(() => stop, [stop]);

  return { play, stop };
}
