import { useId } from "react";
import { FolderOpen } from "lucide-react";
import type { SourceType } from "../../base/sourceTypes";
import { SOURCE_CARDS, SOURCE_DESCRIPTIONS } from "./sources";

export interface DataSourceSectionProps {
  source: SourceType;
  directory: string;
  error: string | null;
  locked: boolean;
  // A save is checking the folder: edits wait until it has finished.
  busy: boolean;
  onChooseSource: (source: SourceType) => void;
  onDirectoryChange: (directory: string) => void;
  onBrowse: () => void;
}

export function DataSourceSection(props: DataSourceSectionProps) {
  const { source, directory, error, locked, busy, onChooseSource, onDirectoryChange, onBrowse } = props;
  const id = useId();
  const selected = SOURCE_DESCRIPTIONS[source];
  const disabled = locked || busy;
  return (
    <section className="settings-section" aria-labelledby={`${id}-title`}>
      <div className="settings-section-head">
        <h2 id={`${id}-title`} className="settings-section-title">
          Data Source
        </h2>
        <span className={`settings-badge${locked ? " settings-badge-locked" : ""}`} data-testid="settings-source-badge">
          {locked ? "Locked In Room" : "Ready"}
        </span>
      </div>
      <div className="settings-source-cards" role="radiogroup" aria-label="Data Source">
        {SOURCE_CARDS.map((card) => (
          <button
            key={card.id}
            type="button"
            role="radio"
            aria-checked={card.id === source}
            className={`settings-source-card${card.id === source ? " selected" : ""}`}
            data-testid={`settings-source-card-${card.id}`}
            disabled={disabled}
            onClick={() => onChooseSource(card.id)}
          >
            <span className="settings-source-name">{card.cardName}</span>
            <span className="settings-source-description muted">{card.cardDescription}</span>
          </button>
        ))}
      </div>
      <label htmlFor={`${id}-directory`} className="settings-label" data-testid="settings-directory-label">
        {selected.directoryLabel}
      </label>
      <div className="settings-directory-row">
        <input
          id={`${id}-directory`}
          type="text"
          className="settings-directory-input"
          data-testid="settings-directory"
          placeholder={selected.directoryPlaceholder}
          autoComplete="off"
          spellCheck={false}
          disabled={disabled}
          value={directory}
          onChange={(event) => onDirectoryChange(event.target.value)}
        />
        <button type="button" data-testid="settings-browse" disabled={disabled} onClick={onBrowse}>
          <FolderOpen size={16} aria-hidden="true" />
          参照
        </button>
      </div>
      <p className="settings-hint muted" data-testid="settings-directory-hint">
        {selected.hint}
      </p>
      {error !== null && (
        <p className="settings-field-error text-error" data-testid="settings-directory-error">
          {error}
        </p>
      )}
    </section>
  );
}
