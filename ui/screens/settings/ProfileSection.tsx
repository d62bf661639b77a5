import { useId } from "react";
import { DJ_NAME_MAX_CHARACTERS } from "../../persistence/settings";
import { limitedEdit } from "../feedback/textLimit";

export interface ProfileSectionProps {
  displayName: string;
  error: string | null;
  disabled: boolean;
  onChange: (name: string) => void;
}

export function ProfileSection({ displayName, error, disabled, onChange }: ProfileSectionProps) {
  const id = useId();
  return (
    <section className="settings-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`} className="settings-section-title">
        User Profile
      </h2>
      <label htmlFor={`${id}-name`} className="settings-label">
        DJ NAME
      </label>
      <input
        id={`${id}-name`}
        type="text"
        className="settings-name-input"
        data-testid="settings-display-name"
        placeholder="DJNAME"
        autoComplete="off"
        spellCheck={false}
        maxLength={DJ_NAME_MAX_CHARACTERS}
        disabled={disabled}
        value={displayName}
        onChange={(event) => {
          const next = limitedEdit(displayName, event.target.value, DJ_NAME_MAX_CHARACTERS);
          // A refused edit leaves the name, and the message under it, as they were.
          if (next === event.target.value) onChange(next);
        }}
      />
      {error !== null && (
        <p className="settings-field-error text-error" data-testid="settings-name-error">
          {error}
        </p>
      )}
    </section>
  );
}
