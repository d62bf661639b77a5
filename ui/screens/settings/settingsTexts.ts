export const DIRECTORY_REQUIRED = "先に監視元フォルダを指定してください。";
export const MISSING_FILES_PREFIX = "必須ファイルが見つかりません: ";
export const VALIDATION_FAILED = "監視元フォルダの検証に失敗しました。";
export const PICKER_FAILED = "Failed to open the directory picker.";
export const STATUS_IDLE = "Ready to save local settings.";
export const SERVER_HINT = "フレンドのサーバーに接続するときは、その URL (http:// または https://) を入力します。";
export const SERVER_FIXED_HINT = "起動オプション --api で指定されたサーバーを使用しています。";

// The text of a failure as the player should read it, or `fallback` when the failure says nothing.
export function failureText(reason: unknown, fallback: string): string {
  let text = "";
  if (typeof reason === "string") text = reason;
  else if (typeof reason === "object" && reason !== null && typeof (reason as Error).message === "string") {
    text = (reason as Error).message;
  }
  return text.trim() === "" ? fallback : text;
}
