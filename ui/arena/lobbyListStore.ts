import { ObservableStore } from "../base/store/observableStore";
import type { ArenaApiClient, LobbyRoomSummary } from "./apiClient";

export interface LobbyListState {
  rooms: LobbyRoomSummary[];
  loading: boolean;
  errorMessage: string | null;
  lastLoadedAt: string | null;
  serverTime: string | null;
}

export const LOBBY_LOAD_FAILED = "Failed to load lobby.";

// The lobby's room list. Refreshes are neither queued nor cancelled: each writes its own result
// when it finishes.
export class LobbyListStore extends ObservableStore<LobbyListState> {
  constructor(
    private readonly client: Pick<ArenaApiClient, "fetchLobby">,
    private readonly now: () => Date = () => new Date(),
  ) {
    super({ rooms: [], loading: false, errorMessage: null, lastLoadedAt: null, serverTime: null });
  }

  async refresh(baseUrl: string): Promise<void> {
    this.setState((state) => ({ ...state, loading: true, errorMessage: null }));
    try {
      const response = await this.client.fetchLobby(baseUrl);
      this.setState({
        rooms: response.rooms,
        serverTime: response.serverTime,
        lastLoadedAt: this.now().toISOString(),
        loading: false,
        errorMessage: null,
      });
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : LOBBY_LOAD_FAILED;
      this.setState((state) => ({ ...state, loading: false, errorMessage: message }));
    }
  }
}
