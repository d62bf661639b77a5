// The native path page: backend commands, watcher events and sound playback in one place.
//
// Stable data-testid hooks (the desktop WebDriver test relies on these):
//   diagnostics-screen          the page root
//   desktop-unavailable-notice  shown only outside the desktop window
//   error-line                  the last failure, exact text (red); absent when there is none
//   watcher-status              status badge (IDLE, RUNNING, STOPPED, ERROR, UNAVAILABLE)
//   watcher-source              source of the running watcher, or "—"
//   watcher-detail              the state's detail text
//   watcher-last-event          time of the watcher's last event
//   watcher-paths               watched paths (a list, or "none")
//   source-select               <select> inf_daken_counter / inf-notebook
//   daken-path-input            today_update.xml path (source inf_daken_counter)
//   notebook-export-input       export/recent.json path (source inf-notebook)
//   notebook-records-input      records/summary.json path (source inf-notebook)
//   start-button, stop-button, refresh-button
//   folder-input, validate-button, pick-folder-button
//   validate-result             after Validate; data-missing-count holds the number missing
//   missing-path                one per missing file
//   play-sound-button           plays /se/round_intro.mp3
//   event-log                   <ol> of received events, newest first, at most 50
//   event-log-entry             one event; data-kind holds its kind; inside it
//                               event-kind, event-detail, event-file-path (when present)
//   event-log-empty             shown while no event has arrived
//   debug-invalid-args          hidden button: sends start_source_watcher without `source`, so the
//                               backend's argument error appears in error-line. Not displayed;
//                               click it from a script: document.querySelector(...).click()

import { useCallback, useEffect, useRef, useState } from "react";
import { Volume2 } from "lucide-react";
import { errorText, invoke, isDesktopShell } from "../../capture/backend";
import {
  getSourceWatcherState,
  onSourceWatcherEvent,
  pickDirectory,
  startSourceWatcher,
  stopSourceWatcher,
  validateSourceDirectory,
} from "../../capture/commands";
import type { SourceWatcherState } from "../../capture/records";
import { playSound } from "../../audio/soundPlayer";
import { SOUND_FILES } from "../../audio/soundFiles";
import { EventLog } from "./EventLog";
import { FolderCheck } from "./FolderCheck";
import { WatcherControls } from "./WatcherControls";
import { WatcherStatePanel } from "./WatcherStatePanel";
import { prependEntry, toLogEntry, type EventLogEntry } from "./eventLog";
import { loadForm, saveForm, type DiagnosticsForm } from "./formMemory";
import "./diagnostics.css";

export function DiagnosticsScreen() {
  const [desktop] = useState(isDesktopShell);
  const [watcherState, setWatcherState] = useState<SourceWatcherState | null>(null);
  const [form, setForm] = useState<DiagnosticsForm>(loadForm);
  const [missingPaths, setMissingPaths] = useState<string[] | null>(null);
  const [events, setEvents] = useState<EventLogEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const nextEventId = useRef(0);

  // Runs one action; its failure text replaces the error line, its success clears it.
  const run = useCallback(async (action: () => Promise<void>) => {
    try {
      await action();
      setError(null);
    } catch (reason) {
      setError(errorText(reason));
    }
  }, []);

  const refresh = useCallback(
    () => run(async () => setWatcherState(await getSourceWatcherState())),
    [run],
  );

  useEffect(() => {
    if (!desktop) return undefined;
    const unsubscribe = onSourceWatcherEvent((event) => {
      const entry = toLogEntry(nextEventId.current++, event);
      setEvents((log) => prependEntry(log, entry));
      if (event && typeof event.state === "object" && event.state !== null) setWatcherState(event.state);
    });
    void refresh();
    return unsubscribe;
  }, [desktop, refresh]);

  const updateForm = (patch: Partial<DiagnosticsForm>) => {
    setForm((current) => {
      const next = { ...current, ...patch };
      saveForm(next);
      return next;
    });
    if ("source" in patch || "folderPath" in patch) setMissingPaths(null);
  };

  const start = () =>
    run(async () => {
      setWatcherState(
        await startSourceWatcher({
          source: form.source,
          sourcePaths:
            form.source === "inf_daken_counter"
              ? {
                  dakenTodayUpdateXml: form.dakenTodayUpdateXml,
                  notebookExportRecentJson: "",
                  notebookRecordsRecentJson: "",
                }
              : {
                  dakenTodayUpdateXml: "",
                  notebookExportRecentJson: form.notebookExportRecentJson,
                  notebookRecordsRecentJson: form.notebookRecordsRecentJson,
                },
        }),
      );
    });

  const stop = () => run(async () => setWatcherState(await stopSourceWatcher()));

  const validate = () =>
    run(async () => {
      const result = await validateSourceDirectory({ source: form.source, directoryPath: form.folderPath });
      setMissingPaths(result.missingPaths);
    });

  const pick = () =>
    run(async () => {
      const picked = await pickDirectory();
      if (picked !== null) updateForm({ folderPath: picked });
    });

  const sendInvalidArgs = () =>
    run(async () => {
      await invoke("start_source_watcher", {
        request: { sourcePaths: { dakenTodayUpdateXml: "", notebookExportRecentJson: "", notebookRecordsRecentJson: "" } },
      });
    });

  const play = () => run(() => playSound(SOUND_FILES.roundIntro, 0.8));

  return (
    <div className="diagnostics" data-testid="diagnostics-screen">
      <header className="diagnostics-header">
        <h1>Corvana Dadir</h1>
        <p className="subtitle" lang="ja">
          ネイティブ接続の確認 — コマンド・イベント・効果音
        </p>
      </header>

      {!desktop && (
        <p className="notice" role="status" data-testid="desktop-unavailable-notice">
          Backend commands are unavailable here: open this page in the Corvana Dadir desktop app.
        </p>
      )}
      {error !== null && (
        <p className="error-line" role="alert" data-testid="error-line">
          {error}
        </p>
      )}

      <div className="diagnostics-body">
        <div className="diagnostics-column">
          <WatcherStatePanel state={watcherState} />
          <WatcherControls
            form={form}
            onChange={updateForm}
            onStart={start}
            onStop={stop}
            onRefresh={refresh}
            disabled={!desktop}
          />
          <FolderCheck
            folderPath={form.folderPath}
            onFolderChange={(folderPath) => updateForm({ folderPath })}
            onValidate={validate}
            onPick={pick}
            missingPaths={missingPaths}
            disabled={!desktop}
          />
          <section className="panel" aria-labelledby="sound-heading">
            <h2 id="sound-heading">Sound</h2>
            <div className="button-row">
              <button type="button" data-testid="play-sound-button" onClick={play}>
                <Volume2 size={16} aria-hidden /> Play sound
              </button>
            </div>
          </section>
          <button type="button" hidden data-testid="debug-invalid-args" onClick={sendInvalidArgs}>
            Send invalid arguments
          </button>
        </div>
        <EventLog entries={events} />
      </div>
    </div>
  );
}
