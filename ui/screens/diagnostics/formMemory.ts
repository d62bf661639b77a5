// The diagnostics form remembers its last values between launches.

import { SOURCE_TYPES, type SourceType } from "../../base/sourceTypes";
import { readStored, writeStored } from "../../persistence/localStore";

export interface DiagnosticsForm {
  source: SourceType;
  dakenTodayUpdateXml: string;
  notebookExportRecentJson: string;
  notebookRecordsRecentJson: string;
  folderPath: string;
}

const KEY = "corvana.diagnostics.form";

export const EMPTY_FORM: DiagnosticsForm = {
  source: "inf_daken_counter",
  dakenTodayUpdateXml: "",
  notebookExportRecentJson: "",
  notebookRecordsRecentJson: "",
  folderPath: "",
};

function isForm(value: unknown): value is DiagnosticsForm {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    SOURCE_TYPES.includes(v.source as SourceType) &&
    typeof v.dakenTodayUpdateXml === "string" &&
    typeof v.notebookExportRecentJson === "string" &&
    typeof v.notebookRecordsRecentJson === "string" &&
    typeof v.folderPath === "string"
  );
}

export function loadForm(): DiagnosticsForm {
  return readStored(KEY, EMPTY_FORM, isForm);
}

export function saveForm(form: DiagnosticsForm): void {
  writeStored(KEY, form);
}
