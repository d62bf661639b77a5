import type { VisualScenarioMode } from "./visualScenarioMode";

// The corner badge of scenario mode: which scenario is shown, and the capture button.
export function VisualScenarioBadge({ mode }: { mode: VisualScenarioMode }) {
  const { scenario, requestedId, captureStatus } = mode;
  return (
    <aside className="visual-scenario-badge" data-testid="visual-scenario-badge" aria-label="Visual Scenario">
      <span className="visual-scenario-eyebrow">Visual Scenario</span>
      <span className="visual-scenario-label">{scenario ? scenario.label : `Unknown: ${requestedId}`}</span>
      {scenario ? (
        <button type="button" className="visual-scenario-capture" onClick={() => mode.capture()}>
          Capture PNG
        </button>
      ) : null}
      {captureStatus && captureStatus !== "saved" ? (
        <span className="visual-scenario-error" role="status">
          {captureStatus}
        </span>
      ) : null}
    </aside>
  );
}
