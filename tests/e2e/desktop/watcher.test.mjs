// The source watcher in the real app: a file written on disk reaches the page as an event.

import assert from "node:assert/strict";
import { mkdir, rename, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { invokeOk, launchApp, recordedEvents, testIdText } from "./app.mjs";

const SOURCE = "inf_daken_counter";

function startRequest(xmlPath) {
  return {
    request: {
      source: SOURCE,
      sourcePaths: { dakenTodayUpdateXml: xmlPath, notebookExportRecentJson: "", notebookRecordsRecentJson: "" },
    },
  };
}

// Waits for an event received after the first `since` ones that satisfies `accept`, and returns
// it with every event received after `since`.
async function waitForEvent(session, what, since, accept) {
  const events = await waitUntil(
    what,
    async () => (await recordedEvents(session)).slice(since),
    (fresh) => fresh.some(({ payload }) => accept(payload)),
  );
  return { event: events.find(({ payload }) => accept(payload)).payload, events: events.map((e) => e.payload) };
}

async function eventCount(session) {
  return (await recordedEvents(session)).length;
}

// File paths shown by the page's FILE_CHANGED log entries, newest first.
function loggedChangePaths(session) {
  return session.execute(
    `return [...document.querySelectorAll('[data-testid="event-log-entry"][data-kind="FILE_CHANGED"]')]
      .map((entry) => entry.querySelector('[data-testid="event-file-path"]')?.textContent ?? null);`,
  );
}

describe("source watcher", () => {
  let app;
  let root;
  let folder;
  let target;

  before(async () => {
    root = await makeTempDir("watch");
    folder = path.join(root, "daken");
    await mkdir(folder);
    target = path.join(folder, "today_update.xml");
    app = await launchApp();
  });

  after(async () => {
    await app?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("start answers RUNNING, announces STARTED and the page shows it", async () => {
    const since = await eventCount(app.session);
    const state = await invokeOk(app.session, "start_source_watcher", startRequest(target));
    assert.equal(state.status, "RUNNING");
    assert.equal(state.source, SOURCE);
    assert.deepEqual(state.watchedPaths, [target]);
    assert.equal(state.detail, "Watching source files.");
    assert.equal(typeof state.lastEventAtMs, "number");

    const { event } = await waitForEvent(app.session, "a STARTED event", since, (p) => p.kind === "STARTED");
    assert.deepEqual(event.state, state);
    assert.equal(event.filePath, null);
    assert.equal(event.parserOutput, null);
    await waitUntil("watcher-status to read RUNNING", () => testIdText(app.session, "watcher-status"), (s) => s === "RUNNING");
  });

  // Score tools either write the file in place or write a temporary file and rename it over.
  const writes = [
    {
      name: "written in place",
      content: '<?xml version="1.0" encoding="UTF-8"?>\n<Items><Item><title>e2e</title></Item></Items>\n',
      write: (content) => writeFile(target, content),
    },
    {
      name: "replaced by a rename",
      content: '<?xml version="1.0" encoding="UTF-8"?>\n<Items><Item><title>曲名 — 置き換え</title></Item></Items>\n',
      write: async (content) => {
        const temporary = path.join(folder, ".today_update.xml.tmp");
        await writeFile(temporary, content);
        await rename(temporary, target);
      },
    },
  ];

  for (const { name, content, write } of writes) {
    test(`today_update.xml ${name} reaches the page as FILE_CHANGED`, async () => {
      const since = await eventCount(app.session);
      // Written first, so that were the watcher to report other files of the folder, that
      // event would already be in the log by the time the target's arrives.
      await writeFile(path.join(folder, "unrelated.xml"), "<Other/>\n");
      await write(content);
      const size = Buffer.byteLength(content);

      // Writing in place can be seen twice (created empty, then written): the settled one counts.
      const { event, events } = await waitForEvent(
        app.session,
        `FILE_CHANGED for ${target} at ${size} bytes`,
        since,
        (p) => p.kind === "FILE_CHANGED" && p.parserOutput?.fileSizeBytes === size,
      );
      assert.equal(event.filePath, target);
      assert.deepEqual(
        { source: event.parserOutput.source, filePath: event.parserOutput.filePath },
        { source: SOURCE, filePath: target },
      );
      assert.equal(event.state.status, "RUNNING");
      assert.equal(event.detail, `Detected file change: ${target}`);
      for (const other of events) {
        assert.notEqual(other.kind, "ERROR", `unexpected error event: ${other.detail}`);
        if (other.kind === "FILE_CHANGED") assert.equal(other.filePath, target);
      }

      const logged = await waitUntil(
        "the page's log to show the change",
        () => loggedChangePaths(app.session),
        (paths) => paths.length > 0,
      );
      assert.equal(logged[0], target);
      assert.equal(await testIdText(app.session, "watcher-status"), "RUNNING");
      assert.equal(await testIdText(app.session, "watcher-detail"), `Detected file change: ${target}`);
      const state = await invokeOk(app.session, "get_source_watcher_state", {});
      assert.equal(state.status, "RUNNING");
      assert.equal(state.detail, `Detected file change: ${target}`);
    });
  }

  test("stop answers STOPPED, announces it and the page shows it", async () => {
    const since = await eventCount(app.session);
    const state = await invokeOk(app.session, "stop_source_watcher", {});
    assert.equal(state.status, "STOPPED");
    assert.equal(state.source, SOURCE);
    assert.equal(state.detail, "Watcher stopped from client.");

    const { event } = await waitForEvent(app.session, "a STOPPED event", since, (p) => p.kind === "STOPPED");
    assert.deepEqual(event.state, state);
    await waitUntil("watcher-status to read STOPPED", () => testIdText(app.session, "watcher-status"), (s) => s === "STOPPED");
    assert.deepEqual(await invokeOk(app.session, "get_source_watcher_state", {}), state);
  });

  test("a stopped watcher reports no more changes", async () => {
    const since = await eventCount(app.session);
    await writeFile(target, "<Items/>\n");
    // A second watcher on another folder gives a later event to wait for instead of a pause.
    const other = path.join(root, "other");
    await mkdir(other);
    const otherTarget = path.join(other, "today_update.xml");
    await invokeOk(app.session, "start_source_watcher", startRequest(otherTarget));
    try {
      await writeFile(otherTarget, "<Items/>\n");
      const { events } = await waitForEvent(
        app.session,
        `FILE_CHANGED for ${otherTarget}`,
        since,
        (p) => p.kind === "FILE_CHANGED" && p.filePath === otherTarget,
      );
      const stale = events.filter((p) => p.kind === "FILE_CHANGED" && p.filePath === target);
      assert.deepEqual(stale, [], "the stopped watcher still reported its file");
    } finally {
      await invokeOk(app.session, "stop_source_watcher", {});
    }
  });
});
