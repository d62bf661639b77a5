import { describe, expect, it } from "vitest";
import {
  dakenDirectoryFromPath,
  normalizeDirectory,
  notebookDirectoryFromPaths,
  parentDirectory,
  pathsFromDirectories,
} from "./sourcePaths";

describe("directory rules", () => {
  it.each([
    ["", ""],
    ["  ", ""],
    ["C:", "C:\\"],
    ["c:/", "c:\\"],
    [" D:\\ ", "D:\\"],
    ["\\/\\", "/"],
    ["/home/u/nb//", "/home/u/nb"],
    ["D:\\inf-notebook\\", "D:\\inf-notebook"],
  ])("normalises %j to %j", (input, expected) => {
    expect(normalizeDirectory(input)).toBe(expected);
  });

  it.each([
    ["C:", "C:\\today_update.xml", "C:\\export\\recent.json", "C:\\records\\summary.json"],
    [
      "D:\\inf-notebook\\",
      "D:\\inf-notebook\\today_update.xml",
      "D:\\inf-notebook\\export\\recent.json",
      "D:\\inf-notebook\\records\\summary.json",
    ],
    ["/", "/today_update.xml", "/export/recent.json", "/records/summary.json"],
    ["/home/u/nb", "/home/u/nb/today_update.xml", "/home/u/nb/export/recent.json", "/home/u/nb/records/summary.json"],
    ["", "", "", ""],
  ])("directory %j gives its three paths", (directory, daken, exportPath, records) => {
    expect(pathsFromDirectories({ dakenDirectory: directory, notebookDirectory: directory })).toEqual({
      dakenTodayUpdateXml: daken,
      notebookExportRecentJson: exportPath,
      notebookRecordsRecentJson: records,
    });
  });

  it.each([
    ["C:\\a\\b.txt", "C:\\a"],
    ["C:\\a\\", "C:\\a"],
    ["plain", "plain"],
    ["C:\\b.txt", "C:\\"],
    ["", ""],
  ])("parent of %j is %j", (path, expected) => {
    expect(parentDirectory(path)).toBe(expected);
  });

  it.each([
    ["C:\\Games\\data\\today_update.xml", "C:\\Games\\data"],
    ["C:\\Games\\data\\TODAY_UPDATE.XML", "C:\\Games\\data"],
    ["C:\\Games\\data", "C:\\Games\\data"],
    ["C:\\today_update.xml", "C:\\"],
    ["/srv/daken/today_update.xml", "/srv/daken"],
    ["today_update.xml", "today_update.xml"],
    ["  ", ""],
  ])("daken path %j gives directory %j", (path, expected) => {
    expect(dakenDirectoryFromPath(path)).toBe(expected);
  });

  it.each([
    ["C:\\nb\\export\\recent.json", "", "C:\\nb"],
    ["", "C:\\nb\\records\\summary.json", "C:\\nb"],
    ["/nb/EXPORT/Recent.json", "/other/records/summary.json", "/nb"],
    ["C:\\nb\\other.json", "", "C:\\nb"],
    ["", "", ""],
  ])("notebook paths %j, %j give directory %j", (exportPath, recordsPath, expected) => {
    expect(notebookDirectoryFromPaths(exportPath, recordsPath)).toBe(expected);
  });
});
