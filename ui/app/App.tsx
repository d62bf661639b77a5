import { useMemo } from "react";
import { DiagnosticsScreen } from "../screens/diagnostics/DiagnosticsScreen";
import { AppFrame } from "./AppFrame";
import { createAppServices, exposeForDebugging } from "./services";

function diagnosticsRequested(): boolean {
  return typeof location !== "undefined" && new URLSearchParams(location.search).get("diagnostics") === "1";
}

// The window's content: the player's frame, or the native path page when the app was started
// with --diagnostics (a development and test page for the watcher and the backend commands).
export function App() {
  const diagnostics = useMemo(diagnosticsRequested, []);
  const services = useMemo(() => {
    if (diagnostics) return null;
    const created = createAppServices();
    exposeForDebugging(created);
    return created;
  }, [diagnostics]);
  if (!services) {
    return (
      <main className="app-frame diagnostics-frame">
        <DiagnosticsScreen />
      </main>
    );
  }
  return <AppFrame services={services} />;
}
