import { Download, TriangleAlert } from "lucide-react";
import type { UpdateGateState } from "./updateGateState";
import { progressBarWidth, progressLabel, progressSizes } from "./updateFormats";
import { APP_NOT_STARTED_NOTE, GATE_EYEBROW, INSTALL_BUTTON_LABEL, gateScreenTexts, type GateIcon } from "./gateTexts";

// The loader and the shield are drawn by the stylesheet, not as SVG: they are on the first screen,
// and the web view's first SVG costs that screen about 50 ms before it can be painted. The
// download and warning icons appear only once a check has found something.
const ICONS: Record<Exclude<GateIcon, "loader">, typeof Download> = { download: Download, warning: TriangleAlert };

interface UpdateGateScreenProps {
  state: UpdateGateState;
  onInstall: () => void;
}

function ProgressBox({ state }: { state: UpdateGateState }) {
  const installing = state.phase === "installing";
  const { event, downloadedBytes, totalBytes, percent } = state.progress;
  return (
    <section className="update-gate-box" data-testid="update-gate-progress">
      <div className="update-gate-row">
        <span className="update-gate-label">Download Event</span>
        <span data-testid="update-gate-event">{event ?? "Started"}</span>
      </div>
      <div className="update-gate-bar">
        <div
          className={percent === null ? "update-gate-bar-fill update-gate-pulse" : "update-gate-bar-fill"}
          data-testid="update-gate-bar"
          style={{ width: `${progressBarWidth(percent, installing)}%` }}
        />
      </div>
      <div className="update-gate-row">
        <span data-testid="update-gate-sizes">{progressSizes(downloadedBytes, totalBytes)}</span>
        <span data-testid="update-gate-percent">{progressLabel(percent, installing)}</span>
      </div>
    </section>
  );
}

// The blocking screen shown before the frame starts.
export function UpdateGateScreen({ state, onInstall }: UpdateGateScreenProps) {
  const texts = gateScreenTexts(state);
  const Icon = texts.icon === "loader" ? null : ICONS[texts.icon];
  const showVersions = state.currentVersion !== null || state.nextVersion !== null;
  const showProgress = state.phase === "downloading" || state.phase === "installing";
  return (
    <main className="update-gate" data-testid="update-gate" data-phase={state.phase}>
      <div className="update-gate-card" role="dialog" aria-modal="true" aria-labelledby="update-gate-title">
        <div className={`update-gate-icon update-gate-icon-${texts.icon}`} aria-hidden="true">
          {Icon ? <Icon size={28} /> : <span className="update-gate-spin" data-testid="update-gate-spinner" />}
        </div>
        <p className="update-gate-eyebrow">{GATE_EYEBROW}</p>
        <h1 id="update-gate-title" data-testid="update-gate-title">
          {texts.title}
        </h1>
        <p className="update-gate-status" data-testid="update-gate-status" title={state.failure?.detail}>
          {texts.status}
        </p>
        <div className="update-gate-body" data-testid="update-gate-body">
          {texts.body.map((line) => (
            <p key={line}>{line}</p>
          ))}
        </div>
        {showVersions && (
          <section className="update-gate-box" data-testid="update-gate-versions">
            <p className="update-gate-label">Version</p>
            <div className="update-gate-row">
              <span>Current</span>
              <span data-testid="update-gate-current">{state.currentVersion ?? "--"}</span>
            </div>
            <div className="update-gate-row">
              <span>Update</span>
              <span data-testid="update-gate-next">{state.nextVersion ?? "--"}</span>
            </div>
          </section>
        )}
        {showProgress && <ProgressBox state={state} />}
        {state.phase === "update-available" ? (
          <button type="button" className="update-gate-button" data-testid="update-gate-install" onClick={onInstall}>
            {INSTALL_BUTTON_LABEL}
          </button>
        ) : (
          <p className="update-gate-note" data-testid="update-gate-note">
            <span className="update-gate-shield" aria-hidden="true" />
            {APP_NOT_STARTED_NOTE}
          </p>
        )}
      </div>
    </main>
  );
}
