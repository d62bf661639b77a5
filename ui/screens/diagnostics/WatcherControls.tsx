import { Play, RefreshCw, Square } from "lucide-react";
import { SOURCE_TYPES, type SourceType } from "../../base/sourceTypes";
import type { DiagnosticsForm } from "./formMemory";

interface Props {
  form: DiagnosticsForm;
  onChange: (patch: Partial<DiagnosticsForm>) => void;
  onStart: () => void;
  onStop: () => void;
  onRefresh: () => void;
  disabled: boolean;
}

// Source choice, the files to watch, and start / stop / refresh.
export function WatcherControls({ form, onChange, onStart, onStop, onRefresh, disabled }: Props) {
  return (
    <section className="panel" aria-labelledby="watcher-controls-heading">
      <h2 id="watcher-controls-heading">Source watcher</h2>
      <label className="field">
        <span>Source</span>
        <select
          data-testid="source-select"
          value={form.source}
          onChange={(e) => onChange({ source: e.target.value as SourceType })}
        >
          {SOURCE_TYPES.map((source) => (
            <option key={source} value={source}>
              {source}
            </option>
          ))}
        </select>
      </label>
      {form.source === "inf_daken_counter" ? (
        <label className="field">
          <span>today_update.xml</span>
          <input
            data-testid="daken-path-input"
            type="text"
            spellCheck={false}
            placeholder="/path/to/today_update.xml"
            value={form.dakenTodayUpdateXml}
            onChange={(e) => onChange({ dakenTodayUpdateXml: e.target.value })}
          />
        </label>
      ) : (
        <>
          <label className="field">
            <span>export/recent.json</span>
            <input
              data-testid="notebook-export-input"
              type="text"
              spellCheck={false}
              value={form.notebookExportRecentJson}
              onChange={(e) => onChange({ notebookExportRecentJson: e.target.value })}
            />
          </label>
          <label className="field">
            <span>records/summary.json</span>
            <input
              data-testid="notebook-records-input"
              type="text"
              spellCheck={false}
              value={form.notebookRecordsRecentJson}
              onChange={(e) => onChange({ notebookRecordsRecentJson: e.target.value })}
            />
          </label>
        </>
      )}
      <div className="button-row">
        <button type="button" data-testid="start-button" onClick={onStart} disabled={disabled}>
          <Play size={16} aria-hidden /> Start
        </button>
        <button type="button" data-testid="stop-button" onClick={onStop} disabled={disabled}>
          <Square size={16} aria-hidden /> Stop
        </button>
        <button type="button" data-testid="refresh-button" onClick={onRefresh} disabled={disabled}>
          <RefreshCw size={16} aria-hidden /> Refresh
        </button>
      </div>
    </section>
  );
}
