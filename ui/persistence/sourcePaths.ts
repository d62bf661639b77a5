import type { SourcePaths } from "../base/sourceTypes";

// Text rules for the tools' folders and files. Windows and POSIX forms are both accepted; nothing
// here touches the disk.

export interface SourceDirectories {
  dakenDirectory: string;
  notebookDirectory: string;
}

const DRIVE_ROOT = /^[A-Za-z]:[\\/]?$/;
const ONLY_SEPARATORS = /^[\\/]+$/;

export function normalizeDirectory(text: string): string {
  const value = text.trim();
  if (value === "") return "";
  if (DRIVE_ROOT.test(value)) return `${value.slice(0, 2)}\\`;
  if (ONLY_SEPARATORS.test(value)) return "/";
  return value.replace(/[\\/]+$/, "");
}

export function joinDirectory(directory: string, ...pieces: string[]): string {
  const base = normalizeDirectory(directory);
  if (base === "") return "";
  if (base === "/") return `/${pieces.join("/")}`;
  const separator = base.includes("\\") ? "\\" : "/";
  return base.endsWith(separator) ? base + pieces.join(separator) : [base, ...pieces].join(separator);
}

export function parentDirectory(path: string): string {
  const value = path.trim();
  if (value === "") return "";
  const match = /[\\/][^\\/]+$/.exec(value);
  return normalizeDirectory(match ? value.slice(0, match.index) : value);
}

export function pathsFromDirectories(directories: SourceDirectories): SourcePaths {
  return {
    dakenTodayUpdateXml: joinDirectory(directories.dakenDirectory, "today_update.xml"),
    notebookExportRecentJson: joinDirectory(directories.notebookDirectory, "export", "recent.json"),
    notebookRecordsRecentJson: joinDirectory(directories.notebookDirectory, "records", "summary.json"),
  };
}

export function dakenDirectoryFromPath(path: string): string {
  const value = path.trim();
  if (value === "") return "";
  const rest = normalizeDirectory(value.replace(/(^|[\\/])today_update\.xml$/i, ""));
  return rest === "" ? parentDirectory(value) : rest;
}

export function notebookDirectoryFromPaths(exportPath: string, recordsPath: string): string {
  const value = exportPath.trim() || recordsPath.trim();
  if (value === "") return "";
  const rest = value
    .replace(/[\\/]export[\\/]recent\.json$/i, "")
    .replace(/[\\/]records[\\/]summary\.json$/i, "");
  return rest === value ? parentDirectory(value) : normalizeDirectory(rest);
}

export function directoriesFromPaths(paths: SourcePaths): SourceDirectories {
  return {
    dakenDirectory: dakenDirectoryFromPath(paths.dakenTodayUpdateXml),
    notebookDirectory: notebookDirectoryFromPaths(paths.notebookExportRecentJson, paths.notebookRecordsRecentJson),
  };
}
