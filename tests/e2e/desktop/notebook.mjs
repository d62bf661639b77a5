// A result-notebook folder on disk, written the way the notebook tool writes it: after every play
// the tool rewrites export/recent.json (the list of recent plays with score and miss count) and
// records/summary.json (every chart of the library with the time of its latest play), each file
// whole. The app learns of a play only from these two files.

import { mkdir, rename, writeFile } from "node:fs/promises";
import path from "node:path";

const DIFFICULTY_NAMES = ["BEGINNER", "NORMAL", "HYPER", "ANOTHER", "LEGGENDARIA"];

// JSON as the tool's own writer lays it out: ", " and ": " between items and every character
// outside ASCII as a \u escape (surrogate pairs for the astral planes).
export function toolJson(value) {
  if (value === null || typeof value === "boolean" || typeof value === "number") return JSON.stringify(value);
  if (typeof value === "string") {
    return JSON.stringify(value).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
  }
  if (Array.isArray(value)) return `[${value.map(toolJson).join(", ")}]`;
  return `{${Object.entries(value)
    .map(([key, member]) => `${toolJson(key)}: ${toolJson(member)}`)
    .join(", ")}}`;
}

// The tool's play time: local date and time as YYYYMMDD-HHMMSS.
export function toolTimestamp(date) {
  const two = (n) => String(n).padStart(2, "0");
  return (
    `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`
  );
}

function emptyRecord() {
  return {
    latest: null,
    playcount: 0,
    best: {
      cleartype: { value: "NO PLAY", timestamp: null, options: null },
      djlevel: null,
      score: { value: 0, timestamp: null, options: null },
      misscount: null,
    },
    achievement: null,
  };
}

export class NotebookFolder {
  #musics = {};
  #recent = [];
  #lastSecond = 0;

  constructor(directory) {
    this.directory = directory;
    this.summaryPath = path.join(directory, "records", "summary.json");
    this.recentPath = path.join(directory, "export", "recent.json");
  }

  // A tool folder whose library holds `charts` ({ title, playStyle, difficulty }), none played
  // yet, with both files written. The app is pointed at such a folder before any play.
  static async create(directory, charts = []) {
    const folder = new NotebookFolder(directory);
    await mkdir(path.dirname(folder.summaryPath), { recursive: true });
    await mkdir(path.dirname(folder.recentPath), { recursive: true });
    for (const chart of charts) folder.#record(chart);
    await folder.#writeRecent("rename");
    await folder.#writeSummary("rename");
    return folder;
  }

  #record({ title, playStyle = "SP", difficulty }) {
    if (!DIFFICULTY_NAMES.includes(difficulty)) throw new Error(`not a difficulty: ${difficulty}`);
    const styles = (this.#musics[title] ??= { SP: {}, DP: {}, "DP BATTLE": {} });
    return (styles[playStyle][difficulty] ??= emptyRecord());
  }

  // A new play time, one second after the previous one at least, so that every play has its own.
  #nextTimestamp() {
    const second = Math.max(Math.floor(Date.now() / 1000), this.#lastSecond + 1);
    this.#lastSecond = second;
    return toolTimestamp(new Date(second * 1000));
  }

  // Records a play and rewrites both files, export/recent.json first. `write` is "rename" (a
  // temporary file renamed over the old one) or "in-place" (the file truncated and rewritten).
  // Answers the play's timestamp and the Date.now() just before records/summary.json was put in
  // place, the moment from which the app can see the play.
  async play({ title, playStyle = "SP", difficulty, score, misscount, write = "rename" }) {
    const timestamp = this.#nextTimestamp();
    const record = this.#record({ title, playStyle, difficulty });
    record.latest = timestamp;
    record.playcount += 1;
    if (score > record.best.score.value) record.best.score = { value: score, timestamp, options: null };
    if (record.best.misscount === null || misscount < record.best.misscount.value) {
      record.best.misscount = { value: misscount, timestamp, options: null };
    }
    record.best.cleartype = { value: "CLEAR", timestamp, options: null };
    this.#recent.push({
      timestamp,
      difficulty,
      music: title,
      new: false,
      score,
      misscount,
      updated_score: 0,
      updated_misscount: 0,
      clear: true,
    });
    await this.#writeRecent(write);
    const summaryWrittenAt = await this.#writeSummary(write);
    return { timestamp, summaryWrittenAt };
  }

  #writeRecent(write) {
    const list = this.#recent;
    const body = {
      version: "0.21.3.7",
      count: list.length,
      score: list.reduce((sum, entry) => sum + entry.score, 0),
      misscount: list.reduce((sum, entry) => sum + entry.misscount, 0),
      updated_score: 0,
      updated_misscount: 0,
      clear: list.length,
      list,
    };
    return this.#put(this.recentPath, toolJson(body), write);
  }

  // The library is kept in title order.
  #writeSummary(write) {
    const titles = Object.keys(this.#musics).sort();
    const musics = Object.fromEntries(titles.map((title) => [title, this.#musics[title]]));
    return this.#put(this.summaryPath, toolJson({ musics, last_allimported: "0.21.3.7" }), write);
  }

  // Answers the Date.now() taken just before the file took its new content.
  async #put(file, text, write) {
    if (write === "in-place") {
      const at = Date.now();
      await writeFile(file, text);
      return at;
    }
    if (write !== "rename") throw new Error(`unknown write mode ${write}`);
    const temporary = path.join(path.dirname(file), `.${path.basename(file)}.tmp`);
    await writeFile(temporary, text);
    const at = Date.now();
    await rename(temporary, file);
    return at;
  }
}
