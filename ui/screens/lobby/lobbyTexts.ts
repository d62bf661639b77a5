// Texts of the lobby that more than one part of it shows, or that callers and tests look for.
export const SETUP_REQUIRED_TEXT = "DJ NAME と DATA SOURCE を設定してからルーム作成・参加を行ってください。";
export const CREATE_FAILED_TEXT = "Failed to create room.";
export const ACTIVE_ROOMS_SUFFIX = " 個のロビーがアクティブです";
export const LOADING_ROOMS_TEXT = "ロビー一覧を更新中...";
export const NO_ROOMS_TEXT = "公開中のロビーがありません。";

// Shown in the create dialog once its room exists but could not be joined.
export function createdRoomNote(roomId: string): string {
  return `ルーム（${roomId}）は作成済みです。もう一度押すとこのルームへの参加をやり直します。設定を変えて押すと新しいルームを作成します。`;
}
