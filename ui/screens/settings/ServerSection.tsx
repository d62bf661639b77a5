import { useId } from "react";
import { LOOPBACK_API_BASE_URL } from "../../persistence/settings";
import { SERVER_FIXED_HINT, SERVER_HINT } from "./settingsTexts";

export interface ServerSectionProps {
  apiBaseUrl: string;
  error: string | null;
  // The server the launch fixes (`--api`); the field then shows it and cannot be edited.
  fixedApiBaseUrl: string | null;
  locked: boolean;
  busy: boolean;
  onChange: (apiBaseUrl: string) => void;
}

// The arena server the lobby lists and the rooms connect to, so that a player can reach a
// friend's server without starting the app from the command line.
export function ServerSection({ apiBaseUrl, error, fixedApiBaseUrl, locked, busy, onChange }: ServerSectionProps) {
  const id = useId();
  const fixed = fixedApiBaseUrl !== null;
  return (
    <section className="settings-section" aria-labelledby={`${id}-title`}>
      <div className="settings-section-head">
        <h2 id={`${id}-title`} className="settings-section-title">
          Arena Server
        </h2>
        {locked && (
          <span className="settings-badge settings-badge-locked" data-testid="settings-server-badge">
            Locked In Room
          </span>
        )}
      </div>
      <label htmlFor={`${id}-url`} className="settings-label">
        SERVER URL
      </label>
      <input
        id={`${id}-url`}
        type="text"
        inputMode="url"
        className="settings-server-input"
        data-testid="settings-server"
        placeholder={LOOPBACK_API_BASE_URL}
        autoComplete="off"
        spellCheck={false}
        disabled={fixed || locked || busy}
        aria-invalid={error !== null}
        value={fixed ? fixedApiBaseUrl : apiBaseUrl}
        onChange={(event) => onChange(event.target.value)}
      />
      <p className="settings-hint muted" data-testid="settings-server-hint">
        {fixed ? SERVER_FIXED_HINT : SERVER_HINT}
      </p>
      {error !== null && (
        <p className="settings-field-error text-error" data-testid="settings-server-error">
          {error}
        </p>
      )}
    </section>
  );
}
