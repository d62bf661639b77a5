import { DiagnosticsScreen } from "../screens/diagnostics/DiagnosticsScreen";

// The window's frame. For now it holds the native path page alone.
export function App() {
  return (
    <main className="app-frame">
      <DiagnosticsScreen />
    </main>
  );
}
