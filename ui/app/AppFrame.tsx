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
import { CAPTURE_ROOT_ID, enterVisualScenario, useVisualScenarioMode, type CaptureFunction, type VisualScenarioLaunch } from "../dev/visualScenarioMode";
import { VisualScenarioBadge } from "../dev/VisualScenarioBadge";
import { RoomDebugPanel } from "../screens/room/RoomDebugPanel";
import { installPageClose } from "./pageClose";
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
> & {
  // The development switches of the launch parameters; absent means none is set.
  launch?: VisualScenarioLaunch & { debugUiEnabled?: boolean };
  // How scenario mode writes its PNG file (the page's own capture unless replaced).
  visualCapture?: CaptureFunction;
};

// The window's content: the chosen view, the rail, the lobby refresh, the background services
// and the window-wide dialogs. Screens never open one another; they ask the frame to navigate
// or change a store that the frame watches.
export function AppFrame({ services }: { services: FrameServices }) {
  const { settingsStore, lobbyList, roomSession, bridge, apiClient, archiveStatus, roomView, battleStats, backgroundServices } =
    services;
  const [scenarioEntry] = useState(() => enterVisualScenario(services.launch, settingsStore, roomSession));
  const [view, setView] = useState<ViewId>(scenarioEntry?.scenario ? "room" : "lobby");
  const scenarioMode = useVisualScenarioMode({
    entry: scenarioEntry,
    launch: services.launch,
    roomShown: view === "room",
    capture: services.visualCapture,
  });
  // A scenario shows a canned room without a server: nothing in the background may act on it.
  const runServices = scenarioMode === null;

  const saved = useStoreSelector(settingsStore, (state) => state.saved);
  const snapshot = useStoreSelector(roomSession, (state) => state.snapshot);
  const connectionStatus = useStoreSelector(roomSession, (state) => state.connectionStatus);
  const errorDialog = useStoreSelector(roomSession.log, (state) => state.errorDialog);
  const bridgeUnresolved = useStoreSelector(bridge, (state) => state.activeUnresolvedDialog);
  const unresolved = scenarioMode?.unresolvedDialog ?? bridgeUnresolved;
  const archive = useStoreSelector(archiveStatus, (state) => state);
  const hasRoom = snapshot !== null;

  // Room changes decide the view after the update that brought them.
  useEffect(() => {
    const next = ruledView(view, hasRoom, connectionStatus);
    if (next !== view) setView(next);
  }, [view, hasRoom, connectionStatus]);

  useEffect(() => {
    if (!runServices) return;
    for (const service of backgroundServices) service.start();
    const withdrawClose = installPageClose(backgroundServices);
    return () => {
      withdrawClose();
      // The page stays: what the services still write finishes without being waited for.
      for (const service of [...backgroundServices].reverse()) void service.stop();
    };
  }, [backgroundServices, runServices]);

  // The room view follows the session for the frame's whole life, so that its log, look-ups and
  // the host's automatic ready see every room from the first snapshot on.
  useEffect(() => {
    roomView.start();
    return () => roomView.stop();
  }, [roomView]);

  // The bridge compares the configuration itself, so handing it every saved record is cheap.
  useEffect(() => {
    if (!runServices) return;
    bridge.start(saved, { force: false }).catch((error: unknown) => console.error("Source watcher start failed", error));
  }, [bridge, saved, runServices]);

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
    else roomSession.log.clearError();
  };

  const showSetup = view === "lobby" && !hasRoom && !isSettingsComplete(saved);

  const resolveUnresolved = (action: "accept" | "skip" | "close") => {
    if (scenarioMode?.unresolvedDialog) scenarioMode.dismissUnresolvedDialog();
    else bridge.resolveActiveUnresolvedDialog(action);
  };

  // In scenario mode the capture takes the room view together with the window-wide dialogs over
  // it, so the frame holds the capture root instead of the room view.
  const captureFrame = scenarioMode !== null && view === "room";
  const content = (
    <>
      {view === "room" ? (
        <ScreenArea className="room-area" view={view} backLabel={LEAVE_ROOM_LABEL} onBack={() => roomSession.leaveRoom()}>
          <RoomView controller={roomView} captureRoot={!captureFrame} />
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
      {unresolved ? <UnresolvedResultDialog record={unresolved} onResolve={resolveUnresolved} /> : null}
      {errorDialog ? <RoomErrorDialog record={errorDialog} archive={archive} onClose={closeRoomError} /> : null}
    </>
  );

  return (
    <div className={`frame-root view-${view}`}>
      {captureFrame ? (
        <div id={CAPTURE_ROOT_ID} className="visual-capture-frame">
          {content}
        </div>
      ) : (
        content
      )}
      {view === "room" && services.launch?.debugUiEnabled ? <RoomDebugPanel session={roomSession} /> : null}
      {scenarioMode ? <VisualScenarioBadge mode={scenarioMode} /> : null}
    </div>
  );
}
