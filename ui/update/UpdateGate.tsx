import { useEffect, type ReactNode } from "react";
import { useStoreSelector } from "../base/store/useStoreSelector";
import type { StartupUpdateGate } from "./startupUpdateGate";
import { appMayStart } from "./updateGateState";
import { UpdateGateScreen } from "./UpdateGateScreen";

interface UpdateGateProps {
  gate: StartupUpdateGate;
  // The frame, rendered only once the gate lets the app start: its services start with it.
  children: () => ReactNode;
}

export function UpdateGate({ gate, children }: UpdateGateProps) {
  const state = useStoreSelector(gate.state, (s) => s);
  useEffect(() => {
    void gate.bootstrap();
  }, [gate]);
  if (appMayStart(state.phase)) return <>{children()}</>;
  return <UpdateGateScreen state={state} onInstall={() => void gate.installAvailableUpdate()} />;
}
