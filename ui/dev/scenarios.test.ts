import { describe, expect, it } from "vitest";
import { deriveRoomViewModel } from "../arena/match/deriveViewModel";
import { viewInputs } from "../arena/match/testInputs";
import { RoomSessionStore } from "../arena/roomSessionStore";
import { isSettingsComplete } from "../persistence/settings";
import { createDocumentStorage } from "../persistence/documentStorage";
import { parseLaunchConfig } from "../persistence/launchConfig";
import { SettingsStore } from "../persistence/settingsStore";
import { hydrateMockScenario } from "./mockScenario";
import { findVisualScenario, VISUAL_SCENARIOS, type VisualScenario } from "./scenarios";

// Two moments far apart: the canned rooms are built from the moment they are shown.
const MOMENTS = [Date.parse("2026-12-15T12:00:00.000Z"), Date.parse("2031-03-01T05:43:21.000Z")];

// What the room view shows for a scenario at `nowMs`, through the same store and settings as the
// frame's scenario mode.
function shown(scenario: VisualScenario, nowMs: number) {
  const build = scenario.build(nowMs);
  const settings = new SettingsStore({ launch: parseLaunchConfig(""), storage: createDocumentStorage(null) });
  settings.replaceAll(build.settings);
  const session = new RoomSessionStore({ now: () => nowMs });
  hydrateMockScenario(session, scenario.id, build.room);
  const state = session.getState();
  const model = deriveRoomViewModel(
    viewInputs(state.snapshot, nowMs, { session: state, settingsPlayerId: settings.getState().saved.playerId }),
  );
  return { build, model, settings: settings.getState().saved, state, log: session.log.getState() };
}

const cases = VISUAL_SCENARIOS.flatMap((scenario) => MOMENTS.map((nowMs) => [scenario.id, nowMs, scenario] as const));

describe("visual scenario catalogue", () => {
  it("has unique ids and labels, and covers every screen status of both modes", () => {
    const ids = VISUAL_SCENARIOS.map((scenario) => scenario.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(new Set(VISUAL_SCENARIOS.map((scenario) => scenario.label)).size).toBe(ids.length);
    for (const mode of ["ARENA", "BPL"] as const) {
      const shownStatuses = new Set(VISUAL_SCENARIOS.filter((s) => s.mode === mode).map((s) => s.expected));
      expect([...shownStatuses].sort()).toEqual(["CLOSED", "PLAYING", "RESULT", "ROOM_CLOSED", "SELECTING", "WAITING"]);
    }
  });

  it.each(cases)("%s at %d shows the status it claims in its mode", (_id, nowMs, scenario) => {
    const { model, settings, build } = shown(scenario, nowMs);
    expect(model).not.toBeNull();
    expect(model!.mode).toBe(scenario.mode);
    if (scenario.expected === "ROOM_CLOSED") expect(model!.roomClosed).toBe(true);
    else expect([model!.roomClosed, model!.status]).toEqual([false, scenario.expected]);
    // Complete settings, so that nothing asks for setup when the scenario is left.
    expect(isSettingsComplete(settings)).toBe(true);
    expect(model!.self?.playerId).toBe(build.settings.playerId);
  });

  const playing = (model: ReturnType<typeof shown>["model"]) => (model!.arena ?? model!.bpl)!.playing;

  it.each([
    ["arena-music-select", "MUSIC_SELECT", false],
    ["arena-play-start", "PLAY_START", false],
    ["arena-in-play", "IN_PLAY", false],
    ["arena-force-advance", "IN_PLAY", true],
    ["bpl-music-select", "MUSIC_SELECT", false],
    ["bpl-play-start", "PLAY_START", false],
    ["bpl-in-play", "IN_PLAY", false],
    ["bpl-force-advance", "IN_PLAY", true],
  ] as const)("%s is in phase %s (force finalize offered: %s) whenever it is shown", (id, phase, force) => {
    for (const nowMs of MOMENTS) {
      const { model } = shown(findVisualScenario(id)!, nowMs);
      expect(playing(model)?.timeline.phase).toBe(phase);
      expect(model!.canForceFinalize).toBe(force);
    }
  });

  it.each([
    ["arena-lobby-host", true, true, true],
    ["arena-lobby-host-waiting", true, true, false],
    ["arena-lobby-guest", false, false, true],
    ["arena-lobby-guest-ready", false, true, true],
    ["bpl-lobby-host", true, true, true],
    ["bpl-lobby-guest", false, false, true],
    ["bpl-lobby-guest-ready", false, true, true],
  ] as const)("%s: host %s, self ready %s, primary control enabled %s", (id, host, ready, enabled) => {
    const { model } = shown(findVisualScenario(id)!, MOMENTS[0]!);
    expect(model!.primary).toEqual({ isHost: host, selfReady: ready, enabled });
    expect(model!.header.lobbyTimerSeconds).toBeGreaterThan(0);
  });

  it("shows the final results it names: an ARENA winner, a BPL winner and a BPL tie", () => {
    const at = MOMENTS[0]!;
    expect(shown(findVisualScenario("arena-final")!, at).model!.arena!.final!.rows.filter((row) => row.winner).map((row) => row.member.displayName)).toEqual(["KAZE"]);
    expect(shown(findVisualScenario("bpl-final-win")!, at).model!.bpl!.final!.winningName).toBe("KAZE");
    expect(shown(findVisualScenario("bpl-final-draw")!, at).model!.bpl!.final!.winningName).toBe("KAZE / RIN");
  });

  it("brings its dialogs: the room error dialogs through the session, the unresolved results beside it", () => {
    const at = MOMENTS[0]!;
    expect(shown(findVisualScenario("arena-room-error")!, at).log.errorDialog?.code).toBe("SOURCE_UNAVAILABLE");
    expect(shown(findVisualScenario("bpl-room-state-lost")!, at).log.errorDialog?.code).toBe("ROOM_STATE_LOST");
    const kinds = ["arena-unresolved-alias", "arena-unresolved-partial", "arena-unresolved-ambiguous"].map(
      (id) => findVisualScenario(id)!.build(at).unresolvedDialog?.kind,
    );
    expect(kinds).toEqual(["unresolved_alias", "resolved_partial", "ambiguous_recent"]);
  });

  it("finds scenarios by exact id only", () => {
    expect(findVisualScenario("bpl-result")?.label).toBe("BPL results of stage 1");
    expect(findVisualScenario("BPL-RESULT")).toBeNull();
    expect(findVisualScenario(null)).toBeNull();
  });
});
