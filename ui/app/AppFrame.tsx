import { useCallback, useEffect, useState } from "react";
import { isSettingsComplete } from "../persistence/settings";
import { LobbyScreen } from "../screens/lobby/LobbyScreen";
import { RoomView } from "../screens/room/RoomView";
import { SettingsScreen } from "../screens/settings/SettingsScreen";
import { StatsView } from "../screens/stats/StatsView";
import { NavigationRail } from "./NavigationRail";
import { RoomErrorDialog } from "./RoomErrorDialog";
import { ScreenArea } from "./ScreenArea";
import { BACK_TO_LOBBY_LABEL, LEAVE_ROOM_LABEL } from "./frameTexts";
import type { AppServices } from "./services";
import { SetupOverlay } from "./SetupOverlay";
import { useStoreSelector } from "../base/store/useStoreSelector";
import { UnresolvedResultDialog } from "./UnresolvedResultDialog";
import { ruledView, type ViewId } from "./viewRules";
import "./frame.css";

export const LOBBY_REFRESH_INTERVAL_MS = 10_000;

export type FrameServices = Pick<
  AppServices,
  | "settingsStore"
  | "lobbyList"
  | "roomSession"
  | "bridge"
  | "apiClient"
  | "archiveStatus"
  | "roomView"
  | "battleStats"
  | "backgroundServices"
>;

// The window's content: the chosen view, the rail, the lobby refresh, the background services
// and the window-wide dialogs. Screens never open one another; they ask the frame to navigate
// or change a store that the frame watches.
export function AppFrame({ services }: { services: FrameServices }) {
  const { settingsStore, lobbyList, roomSession, bridge, apiClient, archiveStatus, roomView, battleStats, backgroundServices } =
    services;
  const [view, setView] = useState<ViewId>("lobby");

  const saved = useStoreSelector(settingsStore, (state) => state.saved);
  const snapshot = useStoreSelector(roomSession, (state) => state.snapshot);
  const connectionStatus = useStoreSelector(roomSession, (state) => state.connectionStatus);
  const errorDialog = useStoreSelector(roomSession, (state) => state.errorDialog);
  const unresolved = useStoreSelector(bridge, (state) => state.activeUnresolvedDialog);
  const archive = useStoreSelector(archiveStatus, (state) => state);
  const hasRoom = snapshot !== null;

  // Room changes decide the view after the update that brought them.
  useEffect(() => {
    const next = ruledView(view, hasRoom, connectionStatus);
    if (next !== view) setView(next);
  }, [view, hasRoom, connectionStatus]);

  useEffect(() => {
    for (const service of backgroundServices) service.start();
    return () => {
      for (const service of [...backgroundServices].reverse()) service.stop();
    };
  }, [backgroundServices]);

  // The room view follows the session for the frame's whole life, so that its log, look-ups and
  // the host's automatic ready see every room from the first snapshot on.
  useEffect(() => {
    roomView.start();
    return () => roomView.stop();
  }, [roomView]);

  // The bridge compares the configuration itself, so handing it every saved record is cheap.
  useEffect(() => {
    bridge.start(saved, { force: false }).catch((error: unknown) => console.error("Source watcher start failed", error));
  }, [bridge, saved]);

  const apiBaseUrl = saved.apiBaseUrl;
  useEffect(() => {
    if (view !== "lobby") return;
    const refresh = () => void lobbyList.refresh(apiBaseUrl);
    refresh();
    const timer = setInterval(refresh, LOBBY_REFRESH_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [view, apiBaseUrl, lobbyList]);

  const navigate = useCallback((next: ViewId) => setView(next), []);
  const toLobby = useCallback(() => setView("lobby"), []);

  const closeRoomError = () => {
    if (errorDialog?.blocking && roomSession.getState().snapshot?.room_state === "CLOSED") roomSession.leaveRoom();
    else roomSession.clearError();
  };

  const showSetup = view === "lobby" && !hasRoom && !isSettingsComplete(saved);

  return (
    <div className={`frame-root view-${view}`}>
      {view === "room" ? (
        <ScreenArea className="room-area" view={view} backLabel={LEAVE_ROOM_LABEL} onBack={() => roomSession.leaveRoom()}>
          <RoomView controller={roomView} />
        </ScreenArea>
      ) : (
        <>
          <NavigationRail activeView={view} hasRoom={hasRoom} onNavigate={navigate} />
          <ScreenArea className="content-area" view={view} backLabel={BACK_TO_LOBBY_LABEL} onBack={toLobby}>
            {view === "lobby" ? (
              <LobbyScreen settingsStore={settingsStore} lobbyList={lobbyList} roomSession={roomSession} apiClient={apiClient} />
            ) : view === "stats" ? (
              <StatsView store={battleStats} onNavigateToLobby={toLobby} />
            ) : (
              <SettingsScreen
                settingsStore={settingsStore}
                roomJoined={hasRoom}
                onNavigateToLobby={toLobby}
                watcher={bridge}
                apiClient={apiClient}
              />
            )}
          </ScreenArea>
        </>
      )}
      {showSetup ? <SetupOverlay onOpenSettings={() => setView("settings")} /> : null}
      {unresolved ? (
        <UnresolvedResultDialog record={unresolved} onResolve={(action) => bridge.resolveActiveUnresolvedDialog(action)} />
      ) : null}
      {errorDialog ? <RoomErrorDialog record={errorDialog} archive={archive} onClose={closeRoomError} /> : null}
    </div>
  );
}
