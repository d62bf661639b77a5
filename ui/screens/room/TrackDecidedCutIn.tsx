import { useEffect, useState } from "react";
import type { CutInView } from "../../arena/match/viewModel";

export const CUT_IN_DURATION_MS = 3000;

// The band that announces the local player's accepted pick. The opening and closing are one CSS
// animation of the whole 3 s; a band mounted late (or redrawn) starts the animation part-way
// through with a negative delay, so it always ends when its 3 s are over. The parent keys it on
// startedAtMs, so a new acceptance starts a fresh band.
export function TrackDecidedCutIn({ cutIn, nowMs = Date.now }: { cutIn: CutInView; nowMs?: () => number }) {
  const [elapsedAtMount] = useState(() => Math.max(0, nowMs() - cutIn.startedAtMs));
  const [over, setOver] = useState(elapsedAtMount >= CUT_IN_DURATION_MS);

  useEffect(() => {
    if (over) return;
    const timer = setTimeout(() => setOver(true), CUT_IN_DURATION_MS - elapsedAtMount);
    return () => clearTimeout(timer);
  }, [over, elapsedAtMount]);

  if (over) return null;
  return (
    <div className="track-cut-in" data-testid="track-decided-cut-in" role="status" aria-live="polite">
      <div
        className="track-cut-in-band"
        style={{ animationDuration: `${CUT_IN_DURATION_MS}ms`, animationDelay: `${-elapsedAtMount}ms` }}
      >
        <span className="track-cut-in-watermark" aria-hidden>
          DECISION
        </span>
        <div className="track-cut-in-body">
          <p className="track-cut-in-kicker">TRACK DECIDED</p>
          <p className="track-cut-in-title">{cutIn.title}</p>
          <p className="track-cut-in-meta">
            <span className="track-cut-in-artist">{cutIn.artist}</span>
            <span className="track-cut-in-level">Lv{cutIn.level}</span>
          </p>
        </div>
      </div>
    </div>
  );
}
