import { useId } from "react";
import { Volume2, VolumeX } from "lucide-react";

export interface AudioSectionProps {
  volume: number;
  muted: boolean;
  onToggleMute: () => void;
  onVolumeChange: (volume: number) => void;
  // The slider was let go (pointer up, or a key that moved it was released).
  onRelease: () => void;
}

const SLIDER_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

export function AudioSection({ volume, muted, onToggleMute, onVolumeChange, onRelease }: AudioSectionProps) {
  const id = useId();
  const Icon = muted ? VolumeX : Volume2;
  return (
    <section className="settings-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`} className="settings-section-title">
        Audio Notice
      </h2>
      <div className="settings-volume-head">
        <label htmlFor={`${id}-volume`} className="settings-label">
          Master Volume
        </label>
        <span className="settings-volume-value" data-testid="settings-volume-value">
          {muted ? "MUTE" : volume}
        </span>
      </div>
      <div className="settings-volume-row">
        <button
          type="button"
          className="settings-mute"
          data-testid="settings-mute"
          aria-pressed={muted}
          aria-label={muted ? "Unmute" : "Mute"}
          onClick={onToggleMute}
        >
          <Icon size={18} aria-hidden="true" />
        </button>
        <input
          id={`${id}-volume`}
          type="range"
          min={0}
          max={100}
          step={1}
          data-testid="settings-volume"
          disabled={muted}
          value={volume}
          onChange={(event) => onVolumeChange(Number(event.target.value))}
          onPointerUp={onRelease}
          onKeyUp={(event) => {
            if (SLIDER_KEYS.has(event.key)) onRelease();
          }}
        />
      </div>
      <div className="settings-volume-scale muted" aria-hidden="true">
        <span>Min</span>
        <span>Max</span>
      </div>
    </section>
  );
}
