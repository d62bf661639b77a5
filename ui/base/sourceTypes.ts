// The two score tools a player can capture from, and the three files the backend watches for them.

export type SourceType = "inf_daken_counter" | "inf-notebook";

export const SOURCE_TYPES: readonly SourceType[] = ["inf_daken_counter", "inf-notebook"];

// The backend requires all three paths; the ones the chosen source does not use are sent empty.
export interface SourcePaths {
  dakenTodayUpdateXml: string;
  notebookExportRecentJson: string;
  notebookRecordsRecentJson: string;
}
