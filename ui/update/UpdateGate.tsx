import { useEffect, type ReactNode } from "react";
import { useStoreSelector } from "../base/store/useStoreSelector";
import type { StartupUpdateGate } from "./startupUpdateGate";
import { appMayStart } from "./updateGateState";
import { UpdateGateScreen } from "./UpdateGateScreen";

interface UpdateGateProps {
  gate: StartupUpdateGate;
  // The frame, rendered only once the gate lets the app start: its services start with it.
  children: () => ReactNode;
  // Start the check once the first screen is painted (two animation frames later), so that its
  // round trip through the bridge and the redraw it brings stay out of that first paint.
  startAfterFirstPaint?: boolean;
}

export function UpdateGate({ gate, children, startAfterFirstPaint = false }: UpdateGateProps) {
  const state = useStoreSelector(gate.state, (s) => s);
  useEffect(() => {
    if (!startAfterFirstPaint) {
      void gate.bootstrap();
      return;
    }
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => void gate.bootstrap());
    });
    return () => cancelAnimationFrame(frame);
  }, [gate, startAfterFirstPaint]);
  if (appMayStart(state.phase)) return <>{children()}</>;
  return <UpdateGateScreen state={state} onInstall={() => void gate.installAvailableUpdate()} />;
}
