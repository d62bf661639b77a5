import type { UpdateGateState } from "./updateGateState";
import { FAILURE_MESSAGES } from "./startupUpdateGate";

export type GateIcon = "download" | "loader" | "warning";

export interface GateScreenTexts {
  title: string;
  status: string;
  body: readonly string[];
  icon: GateIcon;
}

export const GATE_EYEBROW = "Startup Update Gate";
export const INSTALL_BUTTON_LABEL = "更新する";
export const APP_NOT_STARTED_NOTE = "アプリ本体はまだ起動していません";

const STARTING_TITLE = "起動しています";
const UPDATING_TITLE = "更新しています";
const LOCKED_LINE = "更新中はアプリを操作できません。";
const RESTART_LINE = "更新後に再起動します。";
const CURRENT_VERSION_LINE = "現在のバージョンで起動します。";

// Title, status line, body lines and icon of the gate screen by phase. A failed check keeps the
// look of an ordinary start; only failed downloads and installs show their failure.
export function gateScreenTexts(state: UpdateGateState): GateScreenTexts {
  switch (state.phase) {
    case "update-available":
      return {
        title: "更新が必要です",
        status: "最新の更新が見つかりました。",
        body: ["最新のバージョンがあります。", LOCKED_LINE, RESTART_LINE],
        icon: "download",
      };
    case "downloading":
      return { title: UPDATING_TITLE, status: "更新をダウンロードしています...", body: [LOCKED_LINE], icon: "loader" };
    case "installing":
      return { title: UPDATING_TITLE, status: "更新を適用しています...", body: [LOCKED_LINE, RESTART_LINE], icon: "loader" };
    case "failed":
      if (state.failure === null || state.failure.stage === "check") {
        return { title: STARTING_TITLE, status: "起動前の準備を進めています...", body: [CURRENT_VERSION_LINE], icon: "loader" };
      }
      return {
        title: "更新に失敗しました",
        status: state.failure.message || FAILURE_MESSAGES.check,
        body: [CURRENT_VERSION_LINE],
        icon: "warning",
      };
    default:
      return { title: STARTING_TITLE, status: "更新を確認しています...", body: ["起動前の準備を進めています。"], icon: "loader" };
  }
}
