// The entry page's first script, inlined into its head by the build (vite.config.ts): it runs
// before any other script of the page has even been fetched, so it does only what cannot wait,
// and imports nothing that would make it large.
import { pageIndexedDb } from "../persistence/battleStatsDatabase";
import { startStatsRead } from "../persistence/battleStatsFirstRead";
import { parseLaunchConfig } from "../persistence/launchConfig";

// The match history is read from here on for the player's frame; the native path page has none.
const launch = parseLaunchConfig(location.search);
const factory = pageIndexedDb();
if (!launch.diagnosticsEnabled && factory !== null) window.__corvanaStatsRead = startStatsRead(launch.instanceId, factory);
