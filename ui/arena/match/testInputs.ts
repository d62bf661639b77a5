// Derivation inputs for tests and benchmarks: a held room and nothing else known yet.
import type { RoomStateSnapshot } from "../protocol";
import type { RoomViewInputs } from "./viewModel";

type SessionPart = RoomViewInputs["session"];

export function viewInputs(
  snapshot: RoomStateSnapshot | null,
  nowMs: number,
  overrides: Omit<Partial<RoomViewInputs>, "session"> & { session?: Partial<SessionPart> } = {},
): RoomViewInputs {
  const { session, ...rest } = overrides;
  return {
    session: {
      snapshot,
      resultReady: null,
      roundConfirmations: {},
      endedRoundIndices: [],
      connectionPlayerId: null,
      connectionStatus: "CONNECTED",
      connectionDetail: "Connected.",
      ...session,
    },
    settingsPlayerId: "p1",
    nowMs,
    expectedCharts: new Map(),
    pickCharts: new Map(),
    searchResults: [],
    pendingPick: null,
    cutInChart: null,
    systemLog: [],
    ...rest,
  };
}
