// window.__corvanaDiagnostics, for the desktop end-to-end test to drive the bridge from
// execute_async_script. Installed only inside the desktop window, and only when the app was
// started with --diagnostics or --debug-ui: it runs any backend command for any script on the page.
//   invoke(command, args)  the bridge's invoke; rejects with a BackendError (use .message)
//   events                 every backend event received since start-up, oldest first, as
//                          { event, payload, receivedAtMs }; the oldest are dropped past 500

import { invoke, isDesktopShell, listenAll } from "../capture/backend";
import type { LaunchConfig } from "../persistence/launchConfig";

export const DIAGNOSTIC_EVENT_LIMIT = 500;

export interface RecordedEvent {
  event: string;
  payload: unknown;
  receivedAtMs: number;
}

export interface DiagnosticsHook {
  invoke: typeof invoke;
  events: RecordedEvent[];
}

declare global {
  interface Window {
    __corvanaDiagnostics?: DiagnosticsHook;
  }
}

// Returns a function that removes the hook again; does nothing outside the desktop window or
// without one of the two switches.
export function installDiagnosticsHook(
  launch: Pick<LaunchConfig, "diagnosticsEnabled" | "debugUiEnabled">,
): () => void {
  if (!isDesktopShell() || !(launch.diagnosticsEnabled || launch.debugUiEnabled)) return () => {};
  const hook: DiagnosticsHook = { invoke, events: [] };
  window.__corvanaDiagnostics = hook;
  const unsubscribe = listenAll((event, payload) => {
    hook.events.push({ event, payload, receivedAtMs: Date.now() });
    if (hook.events.length > DIAGNOSTIC_EVENT_LIMIT) hook.events.splice(0, hook.events.length - DIAGNOSTIC_EVENT_LIMIT);
  });
  return () => {
    unsubscribe();
    if (window.__corvanaDiagnostics === hook) delete window.__corvanaDiagnostics;
  };
}
