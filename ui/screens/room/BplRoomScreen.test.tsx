import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { BplModel, RoomViewModel } from "../../arena/match/viewModel";
import { BplRoomScreen } from "./BplRoomScreen";
import { fakeController } from "./testController";
import { bplModel, bplSlots, chart, LONG_ROOM_ID, member, roundCard, timeline, withBpl } from "./testModels";

function renderBpl(model: RoomViewModel) {
  const { calls } = fakeController();
  render(<BplRoomScreen model={model} actions={calls} />);
  return calls;
}

function stageBlocks(): string[] {
  return screen.getAllByTestId("stage-block").map((block) => block.textContent ?? "");
}

const host = member("KAZE", { isHost: true, isSelf: true });
const mio = member("MIO");

type Playing = NonNullable<BplModel["playing"]>;

function playingModel(patch: Partial<Playing> = {}, canForceFinalize = false, members = [host, mio]) {
  const model = bplModel({ status: "PLAYING", members, canForceFinalize });
  return withBpl(model, { playing: { ...model.bpl!.playing!, ...patch } });
}

describe("BplRoomScreen before the match", () => {
  it("with one player names the empty side GUEST and its pick after it", () => {
    renderBpl(bplModel({ members: [host] }));
    expect(within(screen.getByTestId("bpl-card-1")).getByTestId("bpl-player-name").textContent).toBe("KAZE");
    expect(within(screen.getByTestId("bpl-card-2")).getByTestId("bpl-player-name").textContent).toBe("GUEST");
    expect(stageBlocks()).toEqual(["1st MatchKAZE'S PICK", "2nd MatchGUEST'S PICK", "Final STAGE??????System Random"]);
  });

  it("falls back to 1ST PICK and 2ND PICK for empty names", () => {
    const model = bplModel();
    renderBpl(
      withBpl(model, {
        slots: [
          { ...model.bpl!.slots[0], name: "" },
          { ...model.bpl!.slots[1], name: " " },
        ],
      }),
    );
    expect(stageBlocks().slice(0, 2)).toEqual(["1st Match1ST PICK", "2nd Match2ND PICK"]);
  });

  it("shows picked stages with their artists and keeps the final stage hidden", () => {
    renderBpl(
      bplModel({
        status: "SELECTING",
        turn: 2,
        stages: [chart("Almagest", { artist: "Galdeira" }), chart("stargaze(SPA)", { artist: " " }), chart("Secret Final", { artist: "X" })],
      }),
    );
    expect(stageBlocks()).toEqual(["1st MatchAlmagestGaldeira", "2nd Matchstargaze(SPA)", "Final STAGE??????System Random"]);
    expect(screen.queryByText("Secret Final")).toBeNull();
  });

  it.each([
    { turn: 0 as const, left: "YOUR TURN", right: null, leftBelow: "SELECT MUSIC", rightBelow: "" },
    { turn: 1 as const, left: null, right: "RIVAL'S TURN", leftBelow: "", rightBelow: "SELECTING..." },
    { turn: 2 as const, left: null, right: null, leftBelow: "", rightBelow: "" },
  ])("while picking with turn $turn the banners read $left / $right", ({ turn, left, right, leftBelow, rightBelow }) => {
    renderBpl(bplModel({ status: "SELECTING", turn }));
    const banner = (slot: 1 | 2) => screen.getByTestId(`bpl-card-${slot}`).querySelector(".bpl-turn-banner")?.textContent ?? null;
    const below = (slot: 1 | 2) => screen.getByTestId(`bpl-card-${slot}`).nextElementSibling?.textContent ?? "";
    expect(banner(1)).toBe(left);
    expect(banner(2)).toBe(right);
    expect(below(1)).toBe(leftBelow);
    expect(below(2)).toBe(rightBelow);
    expect(screen.getByTestId(`bpl-card-1`).classList.contains("is-turn")).toBe(turn === 0);
    expect(screen.getByTestId(`bpl-card-2`).classList.contains("is-turn")).toBe(turn === 1);
  });

  it.each([
    { turn: 0 as const, self: 2 as const, left: "SELECT MUSIC", right: "WAITING FOR RIVAL..." },
    { turn: 1 as const, self: 1 as const, left: "WAITING FOR RIVAL...", right: "SELECTING..." },
  ])("while the rival picks (turn $turn) the own card $self says so", ({ turn, self, left, right }) => {
    const members = [member("KAZE", { isHost: true, isSelf: self === 1 }), member("MIO", { isSelf: self === 2 })];
    renderBpl(bplModel({ status: "SELECTING", turn, waitingForRival: true, members }));
    const below = (slot: 1 | 2) => screen.getByTestId(`bpl-card-${slot}`).nextElementSibling?.textContent ?? "";
    expect([below(1), below(2)]).toEqual([left, right]);
  });

  it.each([
    [true, "READY"],
    [false, "WAITING..."],
  ])("while waiting a guest with ready %s reads %s", (ready, text) => {
    renderBpl(bplModel({ members: [host, member("MIO", { ready })] }));
    expect(screen.getByTestId("bpl-card-1").nextElementSibling?.textContent).toBe("READY");
    expect(screen.getByTestId("bpl-card-2").nextElementSibling?.textContent).toBe(text);
    expect(screen.getByTestId("bpl-card-2").classList.contains("is-ready")).toBe(ready);
    expect(screen.queryByText("YOUR TURN")).toBeNull();
  });

  it("shows the room id whole, the hidden join code and the header", () => {
    const calls = renderBpl(bplModel({ roomId: LONG_ROOM_ID, joinCode: "K7PQ2MZX" }));
    expect(screen.getByTestId("room-id").textContent).toBe(LONG_ROOM_ID);
    expect(screen.getByTestId("join-code").textContent).toBe("********");
    expect(screen.getByText("Battle Mode").nextSibling?.textContent).toBe("SP / Lv12");
    expect(screen.getByText("Regulation").nextSibling?.textContent).toBe("3 STAGES");
    fireEvent.click(screen.getByRole("button", { name: "Copy Room ID" }));
    expect(calls.copy).toHaveBeenCalledWith(LONG_ROOM_ID);
  });

  it("shows no join code block without a join code", () => {
    renderBpl(bplModel({ joinCode: null }));
    expect(screen.queryByTestId("join-code-field")).toBeNull();
  });

  it.each([
    ["WAITING" as const, 59, true, true],
    ["WAITING" as const, 60, true, false],
    ["SELECTING" as const, 30, false, false],
  ])("%s with %i s: lobby timer shown %s, alert %s", (status, seconds, shown, alert) => {
    renderBpl(bplModel({ status, lobbyTimerSeconds: seconds }));
    const timer = screen.queryByTestId("lobby-timer");
    expect(timer !== null).toBe(shown);
    if (timer) expect(timer.dataset.alert).toBe(String(alert));
  });

  it.each([
    { who: "host waiting", model: bplModel({ primaryEnabled: true }), label: "START MATCH", enabled: true },
    { who: "host selecting", model: bplModel({ status: "SELECTING", primaryEnabled: false }), label: "SELECTING...", enabled: false },
    {
      who: "ready guest",
      model: bplModel({ members: [member("KAZE", { isHost: true }), member("MIO", { isSelf: true, ready: true })] }),
      label: "READY OK",
      enabled: true,
    },
    {
      who: "guest not ready",
      model: bplModel({ members: [member("KAZE", { isHost: true }), member("MIO", { isSelf: true })] }),
      label: "READY UP",
      enabled: true,
    },
  ])("primary button for the $who reads $label", ({ model, label, enabled }) => {
    const calls = renderBpl(model);
    const button = screen.getByTestId("primary-button") as HTMLButtonElement;
    expect(button.textContent).toBe(label);
    expect(button.disabled).toBe(!enabled);
    fireEvent.click(button);
    expect(calls.primary).toHaveBeenCalledTimes(enabled ? 1 : 0);
  });
});

describe("BplRoomScreen PLAYING view", () => {
  it("shows the stage, its progress and the phase panel instead of the versus area and footer", () => {
    renderBpl(playingModel({ timeline: timeline("IN_PLAY", 180, 60), litSegments: 5 }));
    const view = screen.getByTestId("bpl-playing");
    expect(screen.queryByTestId("bpl-versus")).toBeNull();
    expect(screen.queryByTestId("bpl-footer")).toBeNull();
    expect(within(view).getByTestId("stage-ordinal").textContent).toBe("2nd STAGE");
    expect(within(view).getByText("ROUND PROGRESS")).not.toBeNull();
    const segments = within(view).getByTestId("round-progress").children;
    expect(Array.from(segments).map((segment) => (segment as HTMLElement).dataset.lit)).toEqual([
      ...Array(5).fill("true"),
      ...Array(5).fill("false"),
    ]);
    expect(within(view).getByTestId("song-title").textContent).toBe("Elysium");
    expect(within(view).getByText("Ryu☆")).not.toBeNull();
    expect(within(view).getByText("LEGGENDARIA")).not.toBeNull();
    const panel = within(view).getByTestId("phase-panel");
    expect(panel.textContent).toBe("IN PLAY180sec");
    expect(panel.classList.contains("tone-red")).toBe(true);
  });

  // The model decides when each indicator shows; these are its values at the edges of the cues.
  it.each([
    [44, "TIME_SYNC_BEEP" as const, "TIME SYNC BEEP", 5],
    [45, null, null, 0],
    [54, "READY_GO" as const, "Ready... GO!", 3],
    [55, null, null, 0],
  ])("at play time %i s the sync indicator is %s", (playTime, indicator, text, dots) => {
    renderBpl(playingModel({ timeline: timeline(playTime < 45 ? "MUSIC_SELECT" : "PLAY_START", 1, playTime), syncIndicator: indicator }));
    const shown = screen.queryByTestId("sync-indicator");
    expect(shown?.querySelector(".bpl-sync-text")?.textContent ?? null).toBe(text);
    expect(shown?.querySelectorAll(".bpl-sync-dot").length ?? 0).toBe(dots);
  });

  it.each([
    ["stage 3 without a title", { roundNumber: 3, stageOrdinal: "3rd STAGE", stage: null }, "SYSTEM RANDOM (MAX 300)", "-"],
    ["stage 1 with a blank title", { roundNumber: 1, stageOrdinal: "1st STAGE", stage: chart(" ", { artist: "" }) }, "Unknown Track", "-"],
    ["stage 3 with a title", { roundNumber: 3, stageOrdinal: "3rd STAGE", stage: chart("quasar", { artist: "Sota" }) }, "quasar", "Sota"],
  ])("%s reads %s", (_case, patch, title, artist) => {
    renderBpl(playingModel(patch));
    expect(screen.getByTestId("song-title").textContent).toBe(title);
    expect(screen.getByTestId("song-title").nextElementSibling?.textContent).toBe(artist);
  });

  it("offers SKIP only on the own unconfirmed card", () => {
    const calls = renderBpl(playingModel({ cards: [roundCard(host), roundCard(mio)] }));
    const [own, other] = screen.getAllByTestId("round-card");
    expect(within(own!).getByRole("button", { name: "SKIP" })).not.toBeNull();
    expect(within(other!).queryByRole("button", { name: "SKIP" })).toBeNull();
    expect(within(other!).getByText("Waiting for result...")).not.toBeNull();
    fireEvent.click(within(own!).getByRole("button", { name: "SKIP" }));
    expect(calls.skip).toHaveBeenCalledTimes(1);
  });

  it("shows a played card's statistics and no skip once confirmed", () => {
    renderBpl(playingModel({ cards: [roundCard(host, "PLAYED", null), roundCard(mio, "PLAYED", 3388)] }));
    expect(screen.queryByRole("button", { name: "SKIP" })).toBeNull();
    const [own, other] = screen.getAllByTestId("round-card");
    expect(within(own!).getByText("Match Statistics").nextSibling?.textContent).toBe("- EX SCORE");
    expect(within(other!).getByText("Match Statistics").nextSibling?.textContent).toBe("3388 EX SCORE");
  });

  it.each([true, false])("FORCE FINALIZE MATCH offered: %s", (offered) => {
    const calls = renderBpl(playingModel({}, offered));
    const button = screen.queryByRole("button", { name: "FORCE FINALIZE MATCH" });
    expect(button !== null).toBe(offered);
    if (button) {
      fireEvent.click(button);
      expect(calls.forceFinalize).toHaveBeenCalledTimes(1);
    }
  });
});

describe("BplRoomScreen RESULT overlay", () => {
  type ResultSide = NonNullable<BplModel["result"]>["sides"][0];

  function resultModel(sides: [Partial<ResultSide>, Partial<ResultSide>]) {
    const model = bplModel({ status: "RESULT" });
    const result = model.bpl!.result!;
    return withBpl(model, {
      result: {
        ...result,
        sides: [
          { ...result.sides[0], ...sides[0] },
          { ...result.sides[1], ...sides[1] },
        ],
      },
    });
  }

  it("gives both players DRAW GAME and +1 on a draw", () => {
    renderBpl(
      resultModel([
        { outcome: "DRAW", stagePoints: 1, metricValue: 3520, runningTotal: 1 },
        { outcome: "DRAW", stagePoints: 1, metricValue: 3520, runningTotal: 1 },
      ]),
    );
    const sides = screen.getAllByTestId("result-side");
    expect(sides.map((side) => within(side).getByTestId("outcome").textContent)).toEqual(["DRAW GAME", "DRAW GAME"]);
    expect(sides.map((side) => within(side).getByTestId("win-points").textContent)).toEqual(["+1", "+1"]);
    expect(sides.map((side) => side.querySelector(".room-avatar")?.classList.contains("avatar-cyan"))).toEqual([true, true]);
  });

  it("names the winner and the contender with their figures", () => {
    renderBpl(
      resultModel([
        { outcome: "WINNER", stagePoints: 1, metricValue: 3520, runningTotal: 2 },
        { outcome: "LOSER", stagePoints: 0, metricValue: null, runningTotal: 0 },
      ]),
    );
    const overlay = screen.getByTestId("bpl-result");
    expect(within(overlay).getByText("Stage Result")).not.toBeNull();
    expect(within(overlay).getByText("STAGE 1")).not.toBeNull();
    expect(within(overlay).getByTestId("song-title").textContent).toBe("Almagest");
    expect(within(overlay).getByTestId("result-timer").textContent).toBe("8s");
    expect(within(overlay).getByText("3 STAGES")).not.toBeNull();
    const sides = within(overlay).getAllByTestId("result-side");
    expect(sides.map((side) => side.textContent)).toEqual([
      "STAGE WINNERKAZEEX SCORE3520Win Pts+1Total2",
      "CONTENDERMIOEX SCORE-Win Pts+0Total0",
    ]);
    expect(sides[0]!.querySelector(".room-avatar")?.classList.contains("avatar-amber")).toBe(true);
  });

  it("reads System Random for a stage without a title", () => {
    const model = bplModel({ status: "RESULT" });
    renderBpl(withBpl(model, { result: { ...model.bpl!.result!, stage: null } }));
    expect(screen.getByTestId("song-title").textContent).toBe("System Random");
  });
});

describe("BplRoomScreen final results", () => {
  it("congratulates the winner and offers the way out, without the right-hand column", () => {
    const calls = renderBpl(bplModel({ status: "CLOSED" }));
    const view = screen.getByTestId("bpl-final");
    expect(within(view).getByText("Match Closed").textContent).toBe("Match Closed ALL_ROUNDS_COMPLETED");
    expect(within(view).getByText("FINAL RESULT")).not.toBeNull();
    expect(within(view).getByText("Official League Record")).not.toBeNull();
    expect(within(view).getByTestId("winning-name").textContent).toBe("KAZE");
    expect(within(view).getAllByTestId("final-side").map((side) => side.textContent)).toEqual([
      "CONGRATULATIONSKAZECumulative Points2pts",
      "TOTAL STATSMIOCumulative Points1pts",
    ]);
    expect(screen.queryByTestId("room-side")).toBeNull();
    fireEvent.click(within(view).getByRole("button", { name: "Leave Dadir" }));
    expect(calls.leave).toHaveBeenCalledTimes(1);
    fireEvent.click(within(view).getByRole("button", { name: "Remake Stage" }));
    expect(calls.remake).toHaveBeenCalledTimes(1);
  });

  it("shows both names of a tie and no remake for a guest", () => {
    const guestModel = bplModel({ status: "CLOSED", members: [member("KAZE", { isHost: true }), member("MIO", { isSelf: true })] });
    const slots = bplSlots(guestModel.bpl!.slots.map((slot) => slot.member!));
    renderBpl(
      withBpl(guestModel, {
        final: {
          closeReason: "ALL_ROUNDS_COMPLETED",
          winningName: "KAZE / MIO",
          sides: [
            { slot: slots[0], totalPoints: 2, winner: true },
            { slot: slots[1], totalPoints: 2, winner: true },
          ],
        },
      }),
    );
    expect(screen.getByTestId("winning-name").textContent).toBe("KAZE / MIO");
    expect(screen.getAllByText("CONGRATULATIONS")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Remake Stage" })).toBeNull();
  });
});

describe("BplRoomScreen history", () => {
  it("lists stages newest first, WIN beside the winner and none on a draw", () => {
    renderBpl(
      withBpl(bplModel({ status: "RESULT", metric: "MISSCOUNT" }), {
        history: [
          { roundIndex: 1, roundNumber: 2, title: "Verflucht", values: [7, 3], winnerSlot: 2 },
          { roundIndex: 0, roundNumber: 1, title: "Almagest", values: [5, 5], winnerSlot: null },
        ],
      }),
    );
    const entries = screen.getAllByTestId("history-entry");
    expect(entries.map((entry) => entry.textContent)).toEqual([
      "RD 2MISS COUNTVerfluchtP17P23WIN",
      "RD 1MISS COUNTAlmagestP15P25",
    ]);
  });

  it("explains an empty history", () => {
    renderBpl(bplModel());
    expect(screen.getByText("No records found")).not.toBeNull();
    expect(screen.getByText("Results will appear here after each round")).not.toBeNull();
  });

  it.each([
    ["WAITING" as const, false],
    ["SELECTING" as const, true],
    ["PLAYING" as const, true],
  ])("LEAVE ROOM while %s is disabled: %s", (status, disabled) => {
    const calls = renderBpl(bplModel({ status }));
    const button = screen.getByRole("button", { name: "LEAVE ROOM" }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    fireEvent.click(button);
    expect(calls.leave).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });
});
