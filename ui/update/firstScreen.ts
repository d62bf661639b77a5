import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { UpdateGateScreen } from "./UpdateGateScreen";
import { INITIAL_UPDATE_GATE_STATE } from "./updateGateState";

// The gate's first screen as HTML, for the entry page itself: the window shows it as soon as the
// page is parsed, before any script has run. React then draws the same screen over it.
export function firstScreenMarkup(): string {
  return renderToStaticMarkup(createElement(UpdateGateScreen, { state: INITIAL_UPDATE_GATE_STATE, onInstall: () => {} }));
}
