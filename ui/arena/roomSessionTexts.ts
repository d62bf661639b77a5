// The texts a room session shows for the server's reasons and codes.

export interface ErrorDialogRecord {
  title: string;
  description: string;
  code?: string;
  blocking: boolean;
}

export const CONNECTION_FAILED_TITLE = "Connection failed";

// A join whose connection ended before the room sent its state.
export function joinClosedText(roomId: string, closeDetail: string): string {
  return `The connection closed before room ${roomId} answered. ${closeDetail}`;
}

// A join the room accepted with a state this client cannot read.
export function joinUnreadableText(roomId: string): string {
  return `Room ${roomId} answered with a room state that could not be read, so it was left again. Try joining again.`;
}

export const ROOM_STATE_LOST_SUFFIX =
  " The room has been closed locally. Review the latest saved snapshot for partial results.";
export const TECH_SKIP_HINT = " Use TECH skip if this round cannot be auto-submitted.";

const JOIN_REJECTED_TITLE = "参加できません";
const JOIN_REJECTIONS: Record<string, string> = {
  ROOM_FULL: "部屋が満員でした",
  INVALID_STATE: "対戦開始済みでした",
  JOIN_CODE_INVALID: "合言葉が一致しませんでした",
  ROOM_CLOSED: "部屋が解散しました",
  MEMBER_TOKEN_MISMATCH: "席の確認情報が一致しませんでした",
  // The player id is bound on the server to the key that first proved it.
  IDENTITY_REQUIRED:
    "このプレイヤーIDはサーバーでプレイヤー鍵と結び付いていますが、参加に鍵の証明がありませんでした。デスクトップアプリから参加してください",
  IDENTITY_MISMATCH:
    "このプレイヤーIDはサーバーで別のプレイヤー鍵と結び付いています。以前のPCで書き出した鍵を設定の「Player Key」から読み込んでください",
  IDENTITY_PROOF_INVALID: "プレイヤー鍵の証明が受け付けられませんでした。もう一度参加してください",
  IDENTITY_STORE_FAILED: "サーバーがプレイヤー鍵を確かめられませんでした。しばらくしてからもう一度参加してください",
};

export function joinRejectionDialog(reason: string, snapshotHeld: boolean): ErrorDialogRecord {
  if (reason === "ROOM_STATE_LOST") {
    return snapshotHeld
      ? {
          title: "Room state lost",
          description: `The room could not be recovered.${ROOM_STATE_LOST_SUFFIX}`,
          code: "ROOM_STATE_LOST",
          blocking: true,
        }
      : { title: JOIN_REJECTED_TITLE, description: "部屋が見つかりませんでした", blocking: false };
  }
  const description = Object.hasOwn(JOIN_REJECTIONS, reason) ? JOIN_REJECTIONS[reason] : undefined;
  return description !== undefined
    ? { title: JOIN_REJECTED_TITLE, description, blocking: false }
    : { title: "Join rejected", description: reason, blocking: false };
}

const CLOSE_REASONS: Record<string, { title: string; description: string }> = {
  ALL_ROUNDS_COMPLETED: {
    title: "対戦が終了しました",
    description: "全ラウンドが完了したため、ルームを終了しました。",
  },
  MATCH_TTL_EXPIRED: {
    title: "ルームが終了しました",
    description: "対戦時間の上限に達したため、ルームを終了しました。",
  },
  READY_CHECK_TTL_EXPIRED: {
    title: "ルームが終了しました",
    description: "待機時間を超過したため、ルームを終了しました。",
  },
  HOST_DISCONNECTED: {
    title: "ルームが終了しました",
    description: "ホストとの接続が切れたため、ルームを終了しました。",
  },
  HOST_ABORTED: {
    title: "ルームが終了しました",
    description: "ホストが対戦を中断したため、ルームを終了しました。",
  },
  PICKING_ABORTED: {
    title: "ルームが終了しました",
    description: "選曲フェーズが中断されたため、ルームを終了しました。",
  },
  FORCE_CLOSED: { title: "ルームが終了しました", description: "ルームが強制的に終了されました。" },
};

export function closeReasonText(reason: string | null): { title: string; description: string } {
  const known = reason !== null && Object.hasOwn(CLOSE_REASONS, reason) ? CLOSE_REASONS[reason] : undefined;
  return known ?? { title: "ルームが終了しました", description: "ルームが終了しました。" };
}

const START_REJECTIONS: Record<string, string> = {
  START_REQUIRES_MIN_PLAYERS: "At least two players are required.",
  NOT_ALL_PLAYERS_READY: "All current players must be READY before the match starts.",
  PREVIOUS_MATCH_NOT_CLEARED: "Previous match data is still being cleared.",
  BPL_REQUIRES_TWO_PLAYERS: "BPL mode requires exactly two players.",
  INVALID_STATE: "Return to the lobby before starting a new match.",
};

export function startRejectionText(reason: string): string {
  return (Object.hasOwn(START_REJECTIONS, reason) ? START_REJECTIONS[reason] : undefined) ?? reason;
}

// Every reason the server gives for refusing a pick, in the player's words.
const PICK_REJECTIONS: Record<string, string> = {
  INVALID_STATE: "Charts can only be picked while the room is choosing its tracks.",
  INVALID_CHART_KEY: "The chosen chart could not be read. Pick another chart.",
  CHART_NOT_FOUND: "The server does not know this chart. Pick another chart.",
  PLAY_STYLE_MISMATCH: "This chart is for another play style than the room's.",
  LEVEL_FILTER_MISMATCH: "This chart's level is outside the room's level range.",
  DUPLICATE_PICK: "Another player has already picked this chart. Pick another one.",
  ALREADY_PICKED: "Your pick for this match is already decided.",
  NOT_YOUR_TURN: "It is your rival's turn to pick. Wait until their pick is decided.",
};

export function pickRejectionText(reason: string): string {
  const known = Object.hasOwn(PICK_REJECTIONS, reason) ? PICK_REJECTIONS[reason] : undefined;
  return known ?? `The server refused this pick (${reason}).`;
}

const ERROR_TITLES: Record<string, string> = {
  ROOM_FULL: "Room full",
  JOIN_CODE_INVALID: "Join code invalid",
  NOT_HOST: "Host only action",
  INVALID_STATE: "Invalid state",
  START_REQUIRES_MIN_PLAYERS: "Not enough players",
  RESULT_KEY_MISMATCH: "Result key mismatch",
  ROUND_ALREADY_CONFIRMED: "Round already confirmed",
  HOST_SKIP_LOCKED: "Host skip locked",
  ROOM_STATE_LOST: "Room state lost",
  SOURCE_UNAVAILABLE: "Source unavailable",
};

export function errorTitle(code: string): string {
  return (Object.hasOwn(ERROR_TITLES, code) ? ERROR_TITLES[code] : undefined) ?? "Room error";
}
