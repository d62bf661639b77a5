import type { SourceType } from "../../base/sourceTypes";

// What the screen shows for each tool whose files can be watched.
export interface SourceDescription {
  id: SourceType;
  cardName: string;
  cardDescription: string;
  directoryLabel: string;
  directoryPlaceholder: string;
  hint: string;
  // The keystroke counter's cards are no longer offered; a player whose saved settings or launch
  // parameters choose it still sees and edits its folder.
  offeredAsCard: boolean;
}

export const SOURCE_DESCRIPTIONS: Record<SourceType, SourceDescription> = {
  inf_daken_counter: {
    id: "inf_daken_counter",
    cardName: "打鍵カウンタ",
    cardDescription: "today_update.xml を監視",
    directoryLabel: "Daken Counter Directory",
    directoryPlaceholder: "C:\\Games\\RhythmGame\\data",
    hint: "選択したフォルダ配下の today_update.xml を自動で監視します。",
    offeredAsCard: false,
  },
  "inf-notebook": {
    id: "inf-notebook",
    cardName: "リザルト手帳",
    cardDescription: "summary.json を監視",
    directoryLabel: "Result Notebook Directory",
    directoryPlaceholder: "C:\\Users\\you\\Documents\\inf-notebook",
    hint: "選択したフォルダ配下の records/summary.json を監視し、export/recent.json から score/misscount を補完します。",
    offeredAsCard: true,
  },
};

export const SOURCE_CARDS: readonly SourceDescription[] = Object.values(SOURCE_DESCRIPTIONS).filter(
  (description) => description.offeredAsCard,
);
