import { FolderCheck as FolderCheckIcon, FolderOpen } from "lucide-react";

interface Props {
  folderPath: string;
  onFolderChange: (path: string) => void;
  onValidate: () => void;
  onPick: () => void;
  missingPaths: string[] | null;
  disabled: boolean;
}

// Checks that a score tool's folder holds the files the chosen source needs.
export function FolderCheck({ folderPath, onFolderChange, onValidate, onPick, missingPaths, disabled }: Props) {
  return (
    <section className="panel" aria-labelledby="folder-check-heading">
      <h2 id="folder-check-heading">Source folder</h2>
      <label className="field">
        <span>Folder</span>
        <input
          data-testid="folder-input"
          type="text"
          spellCheck={false}
          value={folderPath}
          onChange={(e) => onFolderChange(e.target.value)}
        />
      </label>
      <div className="button-row">
        <button type="button" data-testid="validate-button" onClick={onValidate} disabled={disabled}>
          <FolderCheckIcon size={16} aria-hidden /> Validate
        </button>
        <button type="button" data-testid="pick-folder-button" onClick={onPick} disabled={disabled}>
          <FolderOpen size={16} aria-hidden /> Pick folder…
        </button>
      </div>
      {missingPaths !== null && (
        <div data-testid="validate-result" data-missing-count={missingPaths.length}>
          {missingPaths.length === 0 ? (
            <p className="ok-line">All expected files are present.</p>
          ) : (
            <>
              <p className="warn-line">Missing files:</p>
              <ul className="path-list">
                {missingPaths.map((path) => (
                  <li key={path} data-testid="missing-path">
                    {path}
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
    </section>
  );
}
