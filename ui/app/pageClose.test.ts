import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RoomSessionStore } from "../arena/roomSessionStore";
import { createStatsRowStorage } from "../persistence/battleStatsDatabase";
import { syntheticArchive } from "../persistence/battleStatsFixtures";
import { BattleStatsStore } from "../persistence/battleStatsStore";
import { createDocumentStorage } from "../persistence/documentStorage";
import { launchConfig } from "../persistence/launchConfig";
import { installPageClose, pageClose } from "./pageClose";
import { createAppServices, type BackgroundService } from "./services";

// A promise the test settles itself.
function gate() {
  let open!: () => void;
  let fail!: (error: Error) => void;
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const turns = async (n = 20) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

describe("pageClose", () => {
  it("stops the services in reverse start order, each once the one after it has stored everything", async () => {
    const log: string[] = [];
    const gates = { bridge: gate(), archive: gate(), stats: gate() };
    const services: BackgroundService[] = [
      ...(["bridge", "archive", "stats"] as const).map((name) => ({
        name,
        start: () => {},
        stop: () => {
          log.push(`stop ${name}`);
          return gates[name].promise.then(() => void log.push(`stored ${name}`));
        },
      })),
      { name: "sound", start: () => {}, stop: () => void log.push("stop sound") },
    ];
    const close = pageClose(services);
    let settled = false;
    const settling = close.settle().then(() => (settled = true));
    expect(close.settle()).toBe(close.settle());
    await turns();
    expect(log).toEqual(["stop sound", "stop stats"]);
    expect(close.unsettled()).toEqual(["stats", "archive", "bridge"]);

    gates.stats.open();
    await turns();
    expect(log).toEqual(["stop sound", "stop stats", "stored stats", "stop archive"]);
    // A failed store is the service's own to report; the others still settle.
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    gates.archive.fail(new Error("disk full"));
    await turns();
    expect(errors).toHaveBeenCalledTimes(1);
    expect(close.unsettled()).toEqual(["bridge"]);
    expect(settled).toBe(false);

    gates.bridge.open();
    await settling;
    expect(close.unsettled()).toEqual([]);
    expect(log.at(-1)).toBe("stored bridge");
    errors.mockRestore();
  });

  it("is offered to the shell while the services run, and withdrawn with them", () => {
    const withdraw = installPageClose([]);
    const installed = window.corvanaClose;
    expect(installed?.unsettled()).toEqual([]);
    // A later frame's close is not withdrawn by an earlier one's cleanup.
    const withdrawLater = installPageClose([]);
    withdraw();
    expect(window.corvanaClose).not.toBe(installed);
    expect(window.corvanaClose).toBeDefined();
    withdrawLater();
    expect(window.corvanaClose).toBeUndefined();
  });
});

describe("the app's services at close", () => {
  let factory: IDBFactory;
  beforeEach(() => {
    factory = new IDBFactory();
    vi.stubGlobal("indexedDB", factory);
    localStorage.clear();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("settle once the match history's pending write is in the database", async () => {
    const services = createAppServices(launchConfig());
    for (const service of services.backgroundServices) service.start();
    const history = syntheticArchive(40);
    services.battleStats.replaceHistory(history);

    await pageClose(services.backgroundServices).settle();

    // What a restarted app reads from the same database.
    const restarted = new BattleStatsStore({
      session: new RoomSessionStore(),
      settings: services.settingsStore,
      storage: createDocumentStorage(null),
      rows: createStatsRowStorage(services.launch.instanceId, factory),
    });
    restarted.start();
    await restarted.flushed();
    expect(restarted.getState().archive.matches).toHaveLength(history.matches.length);
    await restarted.stop();
  });
});
