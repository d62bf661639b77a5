import { useEffect, useMemo } from "react";
import { ErrorBoundary } from "../base/components/ErrorBoundary";
import { DiagnosticsScreen } from "../screens/diagnostics/DiagnosticsScreen";
import { AppFrame } from "./AppFrame";
import { BACK_TO_LOBBY_LABEL } from "./frameTexts";
import { createAppServices, exposeForDebugging } from "./services";

function diagnosticsRequested(): boolean {
  return typeof location !== "undefined" && new URLSearchParams(location.search).get("diagnostics") === "1";
}

// The window's content: the player's frame, or the native path page when the app was started
// with --diagnostics (a development and test page for the watcher and the backend commands).
export function App() {
  const diagnostics = useMemo(diagnosticsRequested, []);
  // React may drop a first render before committing it (a concurrent render that an update
  // interrupts) and make the services again; those of the dropped render are never started. So
  // the debug hook gets the services only once the frame is committed.
  const services = useMemo(() => (diagnostics ? null : createAppServices()), [diagnostics]);
  useEffect(() => {
    if (services) exposeForDebugging(services);
  }, [services]);
  if (!services) {
    return (
      <main className="app-frame diagnostics-frame">
        <DiagnosticsScreen />
      </main>
    );
  }
  // The last line of defence: screens have their own boundaries inside the frame, and this one
  // catches what breaks the frame itself. Its way back leaves any room, so that the frame starts
  // again in the lobby instead of rendering the same room into the same fault.
  return (
    <ErrorBoundary backLabel={BACK_TO_LOBBY_LABEL} onBack={() => services.roomSession.leaveRoom()} testId="frame-error">
      <AppFrame services={services} />
    </ErrorBoundary>
  );
}
