import { KeyRound, Lock, Plus, RefreshCw } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { useStoreSelector } from "../../base/store/useStoreSelector";
import type { ArenaApiClient, LobbyRoomSummary } from "../../arena/apiClient";
import type { LobbyListStore } from "../../arena/lobbyListStore";
import type { RoomSettings } from "../../arena/protocol";
import type { ConnectionSettings, RoomSessionStore } from "../../arena/roomSessionStore";
import {
  LEVEL_FILTER_LABELS,
  LEVEL_FILTERS,
  levelFilterLabel,
  MODE_LABELS,
  PLAY_STYLES,
  ROOM_MODES,
  roomDisplayName,
} from "../../arena/roomVocabulary";
import { isSettingsComplete } from "../../persistence/settings";
import type { SettingsStore } from "../../persistence/settingsStore";
import { CreateRoomDialog } from "./CreateRoomDialog";
import { JoinByIdDialog } from "./JoinByIdDialog";
import { JoinCodePrompt } from "./JoinCodePrompt";
import { connectionSettings, filterRooms, NO_FILTERS, sameRoomForm, type LobbyFilters } from "./lobbyModel";
import {
  ACTIVE_ROOMS_SUFFIX,
  CREATE_FAILED_TEXT,
  LOADING_ROOMS_TEXT,
  NO_ROOMS_TEXT,
  SETUP_REQUIRED_TEXT,
} from "./lobbyTexts";
import "./lobby.css";

export interface LobbyScreenProps {
  settingsStore: SettingsStore;
  lobbyList: LobbyListStore;
  roomSession: Pick<RoomSessionStore, "getState" | "subscribe" | "connect">;
  apiClient: Pick<ArenaApiClient, "createRoom">;
}

type PendingAction = "create" | "join" | null;

// A room this lobby created, remembered with the form it was created from.
interface CreatedRoom {
  roomId: string;
  joinCode: string | null;
  form: RoomSettings;
}

function joiningRoom(state: { roomId: string | null; connectionStatus: string }, roomId: string): boolean {
  return state.roomId === roomId && (state.connectionStatus === "CONNECTING" || state.connectionStatus === "JOINING");
}

// The lobby: the open rooms with filters and search, joining one (asking for its code when it
// has one) or any room by id, and creating a room. Joining always goes through the session's
// `connect`; once that produces a snapshot the frame replaces this view with the room.
export function LobbyScreen({ settingsStore, lobbyList, roomSession, apiClient }: LobbyScreenProps) {
  const saved = useStoreSelector(settingsStore, (state) => state.saved);
  const rooms = useStoreSelector(lobbyList, (state) => state.rooms);
  const loading = useStoreSelector(lobbyList, (state) => state.loading);
  const errorMessage = useStoreSelector(lobbyList, (state) => state.errorMessage);
  const connectionStatus = useStoreSelector(roomSession, (state) => state.connectionStatus);
  const sessionRoomId = useStoreSelector(roomSession, (state) => state.roomId);

  const [filters, setFilters] = useState<LobbyFilters>(NO_FILTERS);
  const [search, setSearch] = useState("");
  const [joinByIdOpen, setJoinByIdOpen] = useState(false);
  const [createOpen, setCreateOpen] = useState(false);
  const [promptRoom, setPromptRoom] = useState<LobbyRoomSummary | null>(null);
  const [pendingAction, setPendingAction] = useState<PendingAction>(null);
  // Kept apart from the pending action and read synchronously, so that a second press that
  // arrives before the screen redraws still finds the first create running.
  const createInFlight = useRef(false);
  // One press creates at most one room. Once the server has made the room it is joined once; if
  // that join fails (the session shows why), the dialog stays open and the next press with the
  // same form joins this room again instead of making another: the player asked for one room and
  // expects to get into it. Changing any field, or closing the dialog, lets the room go.
  const createdRoom = useRef<CreatedRoom | null>(null);
  const [shownCreatedRoom, setShownCreatedRoom] = useState<CreatedRoom | null>(null);

  const complete = isSettingsComplete(saved);
  // The create runs on until the created room is joined or its join has failed.
  const joiningCreated =
    shownCreatedRoom !== null && joiningRoom({ roomId: sessionRoomId, connectionStatus }, shownCreatedRoom.roomId);
  const actionPending = pendingAction !== null || joiningCreated;
  const visibleRooms = useMemo(() => filterRooms(rooms, filters, search), [rooms, filters, search]);

  const connect = (roomId: string, joinCode: string | null) => {
    setPendingAction("join");
    roomSession.connect(joinCode === null ? { roomId } : { roomId, joinCode }, connectionSettings(saved));
    setPendingAction(null);
  };

  const joinListedRoom = (room: LobbyRoomSummary) => {
    if (!complete) return;
    if (room.hasJoinCode) {
      setPromptRoom(room);
      return;
    }
    connect(room.roomId, null);
  };

  const rememberCreatedRoom = (room: CreatedRoom | null) => {
    createdRoom.current = room;
    setShownCreatedRoom(room);
  };

  const joinCreatedRoom = (room: CreatedRoom, settings: ConnectionSettings) => {
    roomSession.connect(room.joinCode ? { roomId: room.roomId, joinCode: room.joinCode } : { roomId: room.roomId }, settings);
  };

  const createRoom = (form: RoomSettings): Promise<string | null> | null => {
    if (createInFlight.current) return null;
    const created = createdRoom.current;
    // Read from the store, not the last render: Enter submits however the button looks.
    if (created !== null && joiningRoom(roomSession.getState(), created.roomId)) return null;
    if (!complete) return Promise.resolve(SETUP_REQUIRED_TEXT);
    const settings = connectionSettings(saved);
    if (created !== null && sameRoomForm(created.form, form)) {
      joinCreatedRoom(created, settings);
      return Promise.resolve(null);
    }
    createInFlight.current = true;
    setPendingAction("create");
    return apiClient
      .createRoom(settings.apiBaseUrl, form)
      .then((answer) => {
        // The creator of a public room enters without the code even when one was set.
        const joinCode = answer.settings.visibility === "PRIVATE" ? answer.settings.join_code : null;
        const room: CreatedRoom = { roomId: answer.room_id, joinCode, form };
        rememberCreatedRoom(room);
        joinCreatedRoom(room, settings);
        return null;
      })
      .catch((error: unknown) => (error instanceof Error && error.message ? error.message : CREATE_FAILED_TEXT))
      .finally(() => {
        createInFlight.current = false;
        setPendingAction(null);
      });
  };

  const setFilter = (name: keyof LobbyFilters, value: string) =>
    setFilters((current) => ({ ...current, [name]: value }));

  return (
    <div className="lobby-screen" data-testid="lobby-screen">
      <header className="lobby-header">
        <div>
          <h1 className="lobby-title">対戦ロビーを探す</h1>
          <p className="lobby-count muted" data-testid="lobby-count">
            {visibleRooms.length}
            {ACTIVE_ROOMS_SUFFIX}
          </p>
        </div>
        <div className="lobby-header-actions">
          <button
            type="button"
            disabled={!complete}
            data-testid="lobby-join-by-id"
            onClick={() => setJoinByIdOpen(true)}
          >
            <KeyRound size={16} aria-hidden />
            IDを手動入力
          </button>
          <button
            type="button"
            className="primary"
            disabled={!complete}
            data-testid="lobby-create-room"
            onClick={() => setCreateOpen(true)}
          >
            <Plus size={16} aria-hidden />
            ルーム作成
          </button>
        </div>
      </header>

      <div className="lobby-filters" role="search" data-testid="lobby-filters">
        <span className="lobby-filters-label">Filters</span>
        <select
          aria-label="モード"
          data-testid="lobby-filter-mode"
          value={filters.mode}
          onChange={(event) => setFilter("mode", event.target.value)}
        >
          <option value="">モード: すべて</option>
          {ROOM_MODES.map((mode) => (
            <option key={mode} value={mode}>
              {MODE_LABELS[mode]}
            </option>
          ))}
        </select>
        <select
          aria-label="プレイスタイル"
          data-testid="lobby-filter-play-style"
          value={filters.playStyle}
          onChange={(event) => setFilter("playStyle", event.target.value)}
        >
          <option value="">プレイスタイル: すべて</option>
          {PLAY_STYLES.map((style) => (
            <option key={style} value={style}>
              {style}
            </option>
          ))}
        </select>
        <select
          aria-label="難易度"
          data-testid="lobby-filter-level"
          value={filters.levelFilter}
          onChange={(event) => setFilter("levelFilter", event.target.value)}
        >
          <option value="">難易度: すべて</option>
          {LEVEL_FILTERS.map((filter) => (
            <option key={filter} value={filter}>
              {LEVEL_FILTER_LABELS[filter]}
            </option>
          ))}
        </select>
        <input
          type="search"
          className="lobby-search"
          aria-label="部屋コメントで検索"
          data-testid="lobby-search"
          placeholder="部屋コメントで検索..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <button
          type="button"
          className="lobby-reload"
          data-testid="lobby-reload"
          title={`ロビー一覧を更新 (${connectionStatus})`}
          disabled={loading}
          onClick={() => void lobbyList.refresh(saved.apiBaseUrl)}
        >
          <RefreshCw size={16} aria-hidden className={loading ? "spin" : undefined} data-testid="lobby-reload-icon" />
          RELOAD
        </button>
      </div>

      {errorMessage !== null && (
        <p className="banner banner-error" role="alert" data-testid="lobby-error">
          {errorMessage}
        </p>
      )}
      {!complete && (
        <p className="banner banner-warn" role="status" data-testid="lobby-setup-banner">
          {SETUP_REQUIRED_TEXT}
        </p>
      )}

      {visibleRooms.length === 0 ? (
        <p className="lobby-empty muted" data-testid="lobby-empty">
          {loading ? LOADING_ROOMS_TEXT : NO_ROOMS_TEXT}
        </p>
      ) : (
        <ul className={`lobby-rooms${complete ? "" : " is-disabled"}`} data-testid="lobby-rooms">
          {visibleRooms.map((room, index) => (
            <RoomRow
              // The server's ids are unique; the index only keeps a faulty list renderable.
              key={`${room.roomId}:${index}`}
              room={room}
              joinDisabled={!complete || actionPending}
              onJoin={() => joinListedRoom(room)}
            />
          ))}
        </ul>
      )}

      {joinByIdOpen && (
        <JoinByIdDialog
          settingsComplete={complete}
          actionPending={actionPending}
          onJoin={(roomId, joinCode) => connect(roomId.trim(), joinCode.trim() || null)}
          onClose={() => setJoinByIdOpen(false)}
        />
      )}
      {createOpen && (
        <CreateRoomDialog
          settingsComplete={complete}
          actionPending={actionPending}
          creating={pendingAction === "create" || joiningCreated}
          createdRoom={shownCreatedRoom}
          onCreate={createRoom}
          onClose={() => {
            setCreateOpen(false);
            rememberCreatedRoom(null);
          }}
        />
      )}
      {promptRoom !== null && (
        <JoinCodePrompt
          roomName={roomDisplayName(promptRoom)}
          settingsComplete={complete}
          actionPending={actionPending}
          onJoin={(joinCode) => {
            connect(promptRoom.roomId, joinCode);
            setPromptRoom(null);
          }}
          onClose={() => setPromptRoom(null)}
        />
      )}
    </div>
  );
}

interface RoomRowProps {
  room: LobbyRoomSummary;
  joinDisabled: boolean;
  onJoin: () => void;
}

function RoomRow({ room, joinDisabled, onJoin }: RoomRowProps) {
  return (
    <li className="lobby-room" data-testid="lobby-room" data-room-id={room.roomId} onClick={onJoin}>
      <div className="lobby-room-main">
        <div className="lobby-room-title">
          <span className="lobby-room-name" data-testid="lobby-room-name">
            {roomDisplayName(room)}
          </span>
          <span className="lobby-room-badge" data-testid="lobby-room-mode">
            {room.mode}
          </span>
          {room.hasJoinCode && (
            <Lock
              size={14}
              className="lobby-room-lock"
              role="img"
              aria-label="合言葉あり"
              data-testid="lobby-room-lock"
            />
          )}
        </div>
        <div className="lobby-room-meta muted" data-testid="lobby-room-meta">
          <span>{room.playStyle}</span>
          <span>{levelFilterLabel(room.levelFilter)}</span>
          <span>{room.winMetric}</span>
        </div>
      </div>
      <span className="lobby-room-players" data-testid="lobby-room-players">
        {room.currentPlayers} / {room.maxPlayers}
      </span>
      <button
        type="button"
        className="primary lobby-room-join"
        disabled={joinDisabled}
        onClick={(event) => {
          // The row itself joins on click too; one press is one join.
          event.stopPropagation();
          onJoin();
        }}
      >
        参加
      </button>
    </li>
  );
}
