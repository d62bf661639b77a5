// Loading a canned room into the room session for the visual scenarios: no server, no socket. The
// room's actions are only logged ("[mock] {type}"), and the session never reconnects; the next
// connect or leaving the room ends it.
import type { ClientMessageType, ResultSummary, RoomStateSnapshot, RoundConfirmation } from "../arena/protocol";
import type { ErrorDialogRecord } from "../arena/roomLogStore";
import {
  initialRoomSessionState,
  type ConnectionStatus,
  type RoomAudioEvent,
  type RoomSessionStore,
} from "../arena/roomSessionStore";

export interface MockScenarioState {
  roomId: string | null;
  joinCode: string | null;
  connectionStatus: ConnectionStatus;
  connectionDetail: string;
  snapshot: RoomStateSnapshot | null;
  resultReady: ResultSummary | null;
  errorDialog?: ErrorDialogRecord | null;
  roundConfirmations: Record<number, RoundConfirmation[]>;
  endedRoundIndices: number[];
  eventLog?: string[];
  audioEvents?: RoomAudioEvent[];
}

export function hydrateMockScenario(
  session: Pick<RoomSessionStore, "holdOffline" | "log">,
  scenarioId: string,
  values: MockScenarioState,
): void {
  const { errorDialog, eventLog, audioEvents, ...room } = values;
  const log = session.log;
  session.holdOffline(
    { ...initialRoomSessionState(), ...room, audioEvents: audioEvents ?? [] },
    {
      connect: () => {},
      disconnect: () => {},
      send: (type: ClientMessageType) => log.note(`[mock] ${type}`),
    },
  );
  log.reset({ eventLog: eventLog ?? [`Mock scenario: ${scenarioId}`], errorDialog: errorDialog ?? null });
}
