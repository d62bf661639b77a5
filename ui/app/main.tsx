import { StrictMode, Suspense, lazy } from "react";
import { launchConfig } from "../persistence/launchConfig";
import { StartupUpdateGate } from "../update/startupUpdateGate";
import { UpdateGate } from "../update/UpdateGate";
import { UpdateGateScreen } from "../update/UpdateGateScreen";
import { renderIntoRoot } from "../update/firstScreenTakeover";
import { desktopUpdateService } from "../update/updateService";
import { installDiagnosticsHook } from "./diagnosticsHook";
import "./theme.css";
import "../update/updateGate.css";

// Before the first render, so that no event the page sees is missing from the hook.
const launch = launchConfig();
installDiagnosticsHook(launch);

// The match history is read from the start (the page's first script started the read), while the
// update check runs, so that the frame finds it ready however soon the check lets it start. The
// database works apart from the page; the page checks what it read once it arrives.
if (!launch.diagnosticsEnabled)
  void import("../persistence/battleStatsPrefetch").then(({ prefetchStatsRows }) => prefetchStatsRows(launch.instanceId));

const root = document.getElementById("root");
if (!root) throw new Error("Root container not found.");

// The frame is a chunk of its own: the first screen (the gate's) needs only this small one, and
// the frame's code loads while the gate checks for an update.
const loadApp = () => import("./App");
const App = lazy(() => loadApp().then((module) => ({ default: module.App })));

const gate = new StartupUpdateGate({
  service: desktopUpdateService(),
  target: launch.updateTarget,
  timeoutMs: launch.updateTimeoutMs,
});

// The native path page is a development and test page, not the player's frame: no gate before it.
const content = launch.diagnosticsEnabled ? (
  <Suspense fallback={null}>
    <App />
  </Suspense>
) : (
  <UpdateGate gate={gate} startAfterFirstPaint>
    {() => (
      <Suspense fallback={<UpdateGateScreen state={gate.state.getState()} onInstall={() => {}} />}>
        <App />
      </Suspense>
    )}
  </UpdateGate>
);

// The entry page already shows the gate's first screen (drawn into it by the build); the gate
// adopts it. The native path page replaces it at once.
performance.mark("corvana:first-render-start");
renderIntoRoot(root, <StrictMode>{content}</StrictMode>, { adoptFirstScreen: !launch.diagnosticsEnabled });
performance.mark("corvana:first-render-end");

// The frame's code loads once the first screen is painted: fetching and running it earlier would
// hold that paint back. A frame needed sooner (no update found) loads it through `lazy` itself.
// The pause keeps it clear of the frames right after the page's load, well within the gate's
// shortest wait before a frame is needed (the 2400 ms fallback).
const FRAME_PREFETCH_DELAY_MS = 500;
const afterFirstPaint = () =>
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => void loadApp(), FRAME_PREFETCH_DELAY_MS)));
if (document.readyState === "complete") afterFirstPaint();
else addEventListener("load", afterFirstPaint, { once: true });
