import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { launchConfig } from "../persistence/launchConfig";
import { installDiagnosticsHook } from "./diagnosticsHook";
import "./theme.css";

// Before the first render, so that no event the page sees is missing from the hook.
installDiagnosticsHook(launchConfig());

const root = document.getElementById("root");
if (!root) throw new Error("Root container not found.");
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
