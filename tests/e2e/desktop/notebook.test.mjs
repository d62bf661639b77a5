// A play recorded by the notebook tool reaches the page as an observation, read by the real
// watcher and parser of the app from the tool's two files.

import assert from "node:assert/strict";
import { readFile, rm } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { invokeOk, launchApp, recordedEvents } from "./app.mjs";
import { NotebookFolder } from "./notebook.mjs";

// Charts of the built-in catalogue (data/chart-master.json); the second title is all escapes in
// the tool's JSON.
const ABSOLUTE = { title: "ABSOLUTE", playStyle: "SP", difficulty: "ANOTHER", key: "absolute" };
const MINSTREL = {
  title: "A MINSTREL ～ ver. short-scape ～",
  playStyle: "SP",
  difficulty: "HYPER",
  key: "a minstrel ～ ver. short-scape ～",
};

describe("notebook folder", () => {
  let app;
  let root;
  let notebook;

  before(async () => {
    root = await makeTempDir("notebook");
    notebook = await NotebookFolder.create(root, [ABSOLUTE, MINSTREL]);
    app = await launchApp();
    const state = await invokeOk(app.session, "start_source_watcher", {
      request: {
        source: "inf-notebook",
        sourcePaths: {
          dakenTodayUpdateXml: "",
          notebookExportRecentJson: notebook.recentPath,
          notebookRecordsRecentJson: notebook.summaryPath,
        },
      },
    });
    assert.equal(state.status, "RUNNING");
  });

  after(async () => {
    if (app) {
      await invokeOk(app.session, "stop_source_watcher", {}).catch(() => {});
      await app.close();
    }
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the files are in the tool's layout", async () => {
    const summary = await readFile(notebook.summaryPath, "utf8");
    // Non-ASCII titles are escaped, items are separated by ", ", unplayed charts have no time.
    const opening = '{"musics": {"A MINSTREL \\uff5e ver. short-scape \\uff5e": {"SP": {"HYPER": {"latest": null';
    assert.ok(summary.startsWith(opening), summary.slice(0, 120));
    const recent = JSON.parse(await readFile(notebook.recentPath, "utf8"));
    assert.deepEqual(recent.list, []);
  });

  const plays = [
    { chart: ABSOLUTE, score: 1500, misscount: 12, write: "rename" },
    // Written in place the file is seen empty or half written first; the parser's retries cover it.
    { chart: MINSTREL, score: 987, misscount: 0, write: "in-place" },
  ];
  for (const { chart, score, misscount, write } of plays) {
    test(`a play written ${write} reaches the page as an observation (${chart.title})`, async () => {
      const since = (await recordedEvents(app.session)).length;
      const { timestamp } = await notebook.play({ ...chart, score, misscount, write });
      const events = await waitUntil(
        `an observation at ${timestamp}`,
        async () => (await recordedEvents(app.session)).slice(since).map(({ payload }) => payload),
        (fresh) => fresh.some((p) => p.parserOutput?.observations?.some((o) => o.timestamp === timestamp)),
      );
      const event = events.find((p) => p.parserOutput?.observations?.length > 0);
      assert.equal(event.kind, "FILE_CHANGED");
      assert.equal(event.filePath, notebook.summaryPath);
      assert.equal(event.parserOutput.source, "inf-notebook");
      assert.deepEqual(event.parserOutput.observations, [
        {
          timestamp,
          playStyle: chart.playStyle,
          difficulty: chart.difficulty,
          title: chart.title,
          titleSearchKey: chart.key,
          score,
          misscount,
        },
      ]);
      assert.deepEqual(event.parserOutput.unresolvedCases, []);
      for (const other of events) assert.notEqual(other.kind, "ERROR", `unexpected error event: ${other.detail}`);
    });
  }
});
