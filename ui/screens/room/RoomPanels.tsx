// The room view's panels outside any match: no room held, and a room the server has closed.
import { LogOut, ShieldOff } from "lucide-react";
import type { RoomStateSnapshot } from "../../arena/protocol";
import type { RoomViewState } from "../../arena/match/viewModel";
import { formatShortDate } from "../../base/shortDate";
import { hasText } from "./roomFormat";

export function NoRoomPanel({
  status,
  detail,
  onBackToLobby,
}: {
  status: RoomViewState["connectionStatus"];
  detail: string;
  onBackToLobby: () => void;
}) {
  return (
    <section className="room-panel-center" data-testid="no-room-panel">
      <div className="room-panel-card">
        <p className="room-eyebrow">Room</p>
        <h1 className="room-panel-heading">No active room</h1>
        <span
          className={`room-connection-badge ${status === "ERROR" ? "tone-red" : "tone-amber"}`}
          data-testid="connection-status"
        >
          {status}
        </span>
        <p className="room-panel-detail">{detail}</p>
        {/* The rail is hidden in the room view: without this a failed join would leave no way out. */}
        <button type="button" className="room-button-secondary" onClick={onBackToLobby}>
          <LogOut size={16} aria-hidden />
          ロビーに戻る
        </button>
      </div>
    </section>
  );
}

export function RoomClosedPanel({ room, onOk }: { room: RoomStateSnapshot; onOk: () => void }) {
  return (
    <section className="room-panel-center" data-testid="room-closed-panel">
      <div className="room-panel-card room-closed-card">
        <ShieldOff className="room-closed-icon" size={40} aria-hidden />
        <p className="room-eyebrow tone-red">Room Closed</p>
        <h1 className="room-panel-heading">部屋が解散しました</h1>
        <p className="room-panel-detail" data-testid="close-reason">
          理由: {hasText(room.close_reason) ? room.close_reason : "-"}
        </p>
        <p className="room-mono room-closed-at" data-testid="closed-at">
          {formatShortDate(room.closed_at)}
        </p>
        <button type="button" className="room-button-primary" onClick={onOk} data-autofocus>
          OK
        </button>
      </div>
    </section>
  );
}
