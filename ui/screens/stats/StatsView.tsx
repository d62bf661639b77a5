import { ArrowLeft } from "lucide-react";

// The statistics view's place in the frame. Match history, personal bests and the rating are
// not part of this version yet, and the view says so rather than showing empty figures.
export function StatsView({ onNavigateToLobby }: { onNavigateToLobby: () => void }) {
  return (
    <section className="stats-view" aria-label="Stats">
      <h1>Stats</h1>
      <p className="muted">Statistics are not available in this version yet.</p>
      <p style={{ marginTop: 16 }}>
        <button type="button" onClick={onNavigateToLobby}>
          <ArrowLeft size={16} aria-hidden="true" />
          ロビーに戻る
        </button>
      </p>
    </section>
  );
}
