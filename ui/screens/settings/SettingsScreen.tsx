// The settings view: DJ NAME, the arena server, the watched tool and its folder, the sound cue
// volume, and the way into the feedback form. Edits change the settings store's draft only; "設定を保存して反映"
// checks them, asks the backend whether the folder holds the tool's files, saves and restarts the
// watcher.

import { useLayoutEffect, useState } from "react";
import { ArrowLeft } from "lucide-react";
import type { ArenaApiClient } from "../../arena/apiClient";
import * as backendCommands from "../../capture/commands";
import type { SourceType } from "../../base/sourceTypes";
import type { ValidateSourceDirectoryRequest, ValidateSourceDirectoryResult } from "../../capture/records";
import { useStoreSelector } from "../../base/store/useStoreSelector";
import {
  apiBaseUrlError,
  displayNameError,
  isSoundOn,
  selectedSourceDirectory,
  soundGain,
  type SettingsRecord,
} from "../../persistence/settings";
import type { SettingsStore } from "../../persistence/settingsStore";
import { FeedbackForm } from "../feedback/FeedbackForm";
import { useFeedback } from "../feedback/useFeedback";
import { AudioSection } from "./AudioSection";
import { DataSourceSection } from "./DataSourceSection";
import { PREVIEW_SOUND_URL, playPreviewSound, usePreviewSound, type PlayPreview } from "./previewSound";
import { PlayerKeySection, type PlayerKeyCommands } from "./PlayerKeySection";
import { ProfileSection } from "./ProfileSection";
import { ServerSection } from "./ServerSection";
import {
  DIRECTORY_REQUIRED,
  failureText,
  MISSING_FILES_PREFIX,
  PICKER_FAILED,
  STATUS_IDLE,
  VALIDATION_FAILED,
} from "./settingsTexts";
import { SupportBox } from "./SupportBox";
import "./settings.css";

export interface SettingsCommands extends PlayerKeyCommands {
  pickDirectory(): Promise<string | null>;
  validateSourceDirectory(request: ValidateSourceDirectoryRequest): Promise<ValidateSourceDirectoryResult>;
}

export interface SettingsScreenProps {
  settingsStore: SettingsStore;
  roomJoined: boolean;
  onNavigateToLobby: () => void;
  watcher: { start(settings: SettingsRecord, options?: { force?: boolean }): Promise<void> };
  commands?: SettingsCommands;
  apiClient: Pick<ArenaApiClient, "sendFeedback">;
  playPreview?: PlayPreview;
}

const DEFAULT_COMMANDS: SettingsCommands = {
  pickDirectory: () => backendCommands.pickDirectory(),
  validateSourceDirectory: (request) => backendCommands.validateSourceDirectory(request),
  getPlayerKey: () => backendCommands.getPlayerKey(),
  exportPlayerKey: (directory) => backendCommands.exportPlayerKey(directory),
  importPlayerKey: (directory) => backendCommands.importPlayerKey(directory),
};

export function SettingsScreen({
  settingsStore,
  roomJoined,
  onNavigateToLobby,
  watcher,
  commands = DEFAULT_COMMANDS,
  apiClient,
  playPreview = playPreviewSound,
}: SettingsScreenProps) {
  const draft = useStoreSelector(settingsStore, (state) => state.draft);
  const statusMessage = useStoreSelector(settingsStore, (state) => state.statusMessage);
  const apiBaseUrl = useStoreSelector(settingsStore, (state) => state.saved.apiBaseUrl);
  const [nameError, setNameError] = useState<string | null>(null);
  const [serverError, setServerError] = useState<string | null>(null);
  const fixedApiBaseUrl = settingsStore.fixedApiBaseUrl();
  const [directoryError, setDirectoryError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const preview = usePreviewSound(playPreview);
  const feedback = useFeedback({ apiClient, apiBaseUrl });

  // Each visit starts from the saved settings: a draft left unsaved last time is dropped. A layout
  // effect, so the stale draft is never painted.
  useLayoutEffect(() => {
    settingsStore.restoreDraftFromSaved();
    setNameError(null);
    setServerError(null);
    setDirectoryError(null);
  }, [settingsStore]);

  const changeName = (name: string) => {
    settingsStore.update("displayName", name);
    setNameError(displayNameError(name));
  };

  const changeServer = (apiBaseUrl: string) => {
    settingsStore.update("apiBaseUrl", apiBaseUrl);
    setServerError(apiBaseUrlError(apiBaseUrl));
  };

  const chooseSource = (source: SourceType) => {
    settingsStore.update("source", source);
    setDirectoryError(null);
  };

  const changeDirectory = (directory: string) => {
    settingsStore.updateSourceDirectory(settingsStore.getState().draft.source, directory);
    setDirectoryError(null);
  };

  const browse = async () => {
    // The folder is for the tool that was selected when the dialog opened.
    const source = settingsStore.getState().draft.source;
    try {
      const picked = await commands.pickDirectory();
      if (picked === null) return;
      settingsStore.updateSourceDirectory(source, picked);
      setDirectoryError(null);
    } catch (reason) {
      settingsStore.setStatusMessage(failureText(reason, PICKER_FAILED));
    }
  };

  // Read from the store rather than the rendered draft: the slider's last move and its release
  // can arrive before the next render.
  const playVolumePreview = () => {
    preview.stop();
    const current = settingsStore.getState().draft;
    if (!isSoundOn(current)) return;
    preview.play(PREVIEW_SOUND_URL, soundGain(current));
  };

  const save = async () => {
    settingsStore.setStatusMessage(null);
    const current = settingsStore.getState().draft;
    const problem = displayNameError(current.displayName);
    setNameError(problem);
    if (problem !== null) return;
    // A server fixed by the launch is not the settings' to check.
    const serverProblem = fixedApiBaseUrl === null ? apiBaseUrlError(current.apiBaseUrl) : null;
    setServerError(serverProblem);
    if (serverProblem !== null) return;
    const directory = selectedSourceDirectory(current);
    if (directory.trim() === "") {
      setDirectoryError(DIRECTORY_REQUIRED);
      return;
    }
    setDirectoryError(null);
    setSaving(true);
    try {
      const { missingPaths } = await commands.validateSourceDirectory({
        source: current.source,
        directoryPath: directory,
      });
      if (missingPaths.length > 0) {
        setDirectoryError(MISSING_FILES_PREFIX + missingPaths.join(" / "));
        return;
      }
      settingsStore.save();
      await watcher.start(settingsStore.getState().saved, { force: false });
    } catch (reason) {
      setDirectoryError(failureText(reason, VALIDATION_FAILED));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="settings-screen" data-testid="settings-screen">
      <header className="settings-header">
        <button type="button" data-testid="settings-back" onClick={onNavigateToLobby}>
          <ArrowLeft size={16} aria-hidden="true" />
          ロビーに戻る
        </button>
        <h1 className="settings-title">System Settings</h1>
      </header>
      <div className="settings-body">
        <div className="settings-main">
          <ProfileSection displayName={draft.displayName} error={nameError} disabled={saving} onChange={changeName} />
          <ServerSection
            apiBaseUrl={draft.apiBaseUrl}
            error={serverError}
            fixedApiBaseUrl={fixedApiBaseUrl}
            locked={roomJoined}
            busy={saving}
            onChange={changeServer}
          />
          <DataSourceSection
            source={draft.source}
            directory={selectedSourceDirectory(draft)}
            error={directoryError}
            locked={roomJoined}
            busy={saving}
            onChooseSource={chooseSource}
            onDirectoryChange={changeDirectory}
            onBrowse={() => void browse()}
          />
          <AudioSection
            volume={draft.voiceVolume}
            muted={draft.voiceMuted}
            onToggleMute={() => settingsStore.updateVoiceMuted(!settingsStore.getState().draft.voiceMuted)}
            onVolumeChange={(volume) => settingsStore.updateVoiceVolume(volume)}
            onRelease={playVolumePreview}
          />
          <PlayerKeySection desktop={backendCommands.isDesktopShell()} commands={commands} />
        </div>
        <SupportBox notice={feedback.notice} onOpenFeedback={feedback.show} />
      </div>
      <footer className="settings-footer">
        <p className="settings-status" role="status" data-testid="settings-status">
          {statusMessage ?? STATUS_IDLE}
        </p>
        <button type="button" className="primary" data-testid="settings-save" disabled={saving} onClick={() => void save()}>
          設定を保存して反映
        </button>
      </footer>
      <FeedbackForm feedback={feedback} />
    </div>
  );
}
