import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RoomSessionStore } from "../../arena/roomSessionStore";
import { SourceWatcherBridge } from "../../capture/sourceWatcherBridge";
import type { SourceWatcherState } from "../../capture/records";
import { hydrateMockScenario } from "../../dev/mockScenario";
import { findVisualScenario } from "../../dev/scenarios";
import { DESKTOP_ONLY_INJECTION } from "../../dev/resultTemplates";
import { RoomDebugPanel } from "./RoomDebugPanel";

const NOW = Date.parse("2026-12-15T12:00:00.000Z");
const WATCHER: SourceWatcherState = {
  status: "RUNNING",
  source: "inf-notebook",
  watchedPaths: ["/nb/export/recent.json"],
  detail: "Watching.",
  lastEventAtMs: NOW - 5000,
};

// The shell's side of the page bridge: the watcher state command answers, as in the app. The
// panel's plays then reach the bridge as the shell's events do.
function installShell() {
  window.webkit = {
    messageHandlers: {
      corvana: {
        postMessage: (async (message: { command: string }) => {
          if (message.command === "get_source_watcher_state") return WATCHER;
          throw new Error(`unexpected ${message.command}`);
        }) as never,
      },
    },
  };
}

// A canned room held as in scenario mode (sends are logged, not transmitted) and the real watcher
// bridge attached to the page's backend events.
async function room(scenarioId: string) {
  const build = findVisualScenario(scenarioId)!.build(NOW);
  const session = new RoomSessionStore({ now: () => NOW });
  hydrateMockScenario(session, scenarioId, build.room);
  const submit = vi.spyOn(session, "submitResult");
  const bridge = new SourceWatcherBridge({ roomSession: session, playerId: () => String(build.settings.playerId), now: () => NOW });
  await bridge.attach();
  render(<RoomDebugPanel session={session} now={() => NOW} />);
  fireEvent.click(screen.getByRole("button", { name: "Debug" }));
  return { session, bridge, submit };
}

async function play(label: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: label }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe("room debug panel", () => {
  it.each([
    ["arena-in-play", "Counter: EX 2950, 2 miss", 2950, "inf_daken_counter"],
    ["arena-in-play", "Notebook: EX 2405, 31 miss", 2405, "inf-notebook"],
    ["bpl-play-start", "Notebook: EX 3011, 0 miss", 0, "inf-notebook"],
    ["bpl-play-start", "Counter: EX 1820, 48 miss", 48, "inf_daken_counter"],
  ])("in %s, %s is submitted for the current round with metric %d", async (scenario, label, metric, source) => {
    installShell();
    const { session, bridge, submit } = await room(scenario);
    const round = session.getState().snapshot!.current_round!;
    expect(screen.getByText(`Round ${round.round_index + 1}: ${round.expected_key.title_search_key}`, { exact: false })).toBeTruthy();
    await play(label);
    expect(submit).toHaveBeenCalledTimes(1);
    expect(submit.mock.calls[0]![0]).toMatchObject({
      round_index: round.round_index,
      observed_key: round.expected_key,
      metric_value: metric,
      source_meta: { source },
    });
    expect(session.log.getState().eventLog).toContain("[mock] RESULT_SUBMIT");
    // The bridge took the shell's watcher state from the event, as from a real one.
    expect(bridge.getState().watcherState.detail).toBe("Watching.");
    bridge.detach();
  });

  it.each([
    ["Notebook: other title (asks)", "unresolved_alias"],
    ["Notebook: ambiguous play (asks)", "ambiguous_recent"],
  ])("%s asks the player instead of submitting", async (label, kind) => {
    installShell();
    const { bridge, submit } = await room("arena-in-play");
    await play(label);
    expect(submit).not.toHaveBeenCalled();
    expect(bridge.getState().activeUnresolvedDialog?.kind).toBe(kind);
    bridge.detach();
  });

  it("offers no play outside a playing round", async () => {
    installShell();
    const { bridge } = await room("arena-lobby-guest");
    expect(screen.getByText("No round is being played.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Counter: EX 2950, 2 miss" }).hasAttribute("disabled")).toBe(true);
    bridge.detach();
  });

  it("says why nothing happens outside the desktop app", async () => {
    const { submit } = await room("arena-in-play");
    await play("Counter: EX 2950, 2 miss");
    expect(screen.getByRole("alert").textContent).toBe(DESKTOP_ONLY_INJECTION);
    expect(submit).not.toHaveBeenCalled();
  });
});
