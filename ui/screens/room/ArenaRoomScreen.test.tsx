import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ArenaLogEntry, RoomViewModel } from "../../arena/match/viewModel";
import { ArenaRoomScreen } from "./ArenaRoomScreen";
import { fakeController } from "./testController";
import { arenaModel, chart, LONG_ROOM_ID, member, roundCard, timeline, withArena } from "./testModels";

function renderArena(model: RoomViewModel) {
  const { calls } = fakeController();
  const view = render(<ArenaRoomScreen model={model} actions={calls} />);
  return { calls, ...view };
}

function slotTexts(): string[] {
  return screen.getAllByTestId("arena-slot").map((slot) => `${slot.dataset.kind}:${slot.textContent}`);
}

const host = member("KAZE", { isHost: true, isSelf: true });
const mio = member("MIO");

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("ArenaRoomScreen before the match", () => {
  it("fills the slots within capacity and dims the ones beyond it", () => {
    renderArena(arenaModel({ maxPlayers: 3, members: [host, mio] }));
    expect(slotTexts()).toEqual([
      "MEMBER:01KAZEREADY",
      "MEMBER:02MIOWAITING",
      "OPEN:03Waiting for player...",
      "BEYOND:04",
    ]);
    const [first, second] = screen.getAllByTestId("arena-slot");
    expect(within(first!).queryByTestId("host-mark")).not.toBeNull();
    expect(within(second!).queryByTestId("host-mark")).toBeNull();
  });

  it.each([
    ["WAITING" as const, "room-7f3a", "room-7f3a"],
    ["WAITING" as const, LONG_ROOM_ID, "4f9c2d1e-8b7a-4c3d…"],
    ["SELECTING" as const, LONG_ROOM_ID, "4f9c2d1e-8b7a-4c3d…"],
  ])("%s shows room id %s as %s and copies the whole id", async (status, roomId, shown) => {
    const { calls } = renderArena(arenaModel({ status, roomId }));
    expect(screen.getByTestId("room-id").textContent).toBe(shown);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy Room ID" }));
    });
    expect(calls.copy).toHaveBeenCalledWith(roomId);
  });

  it.each(["WAITING" as const, "SELECTING" as const])("%s hides the join code behind one star per character", async (status) => {
    const { calls, unmount } = renderArena(arenaModel({ status, joinCode: "K7PQ2MZX" }));
    expect(screen.getByTestId("join-code").textContent).toBe("********");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy Join Code" }));
    });
    expect(calls.copy).toHaveBeenCalledWith("K7PQ2MZX");
    unmount();

    renderArena(arenaModel({ status, joinCode: null }));
    expect(screen.queryByText("Join Code")).toBeNull();
    expect(screen.queryByRole("button", { name: "Copy Join Code" })).toBeNull();
  });

  it.each([
    [59, "0:59", true],
    [60, "1:00", false],
    [272, "4:32", false],
  ])("lobby timer at %i s reads %s, alert %s", (seconds, text, alert) => {
    renderArena(arenaModel({ lobbyTimerSeconds: seconds }));
    const timer = screen.getByTestId("lobby-timer");
    expect(timer.textContent).toBe(`Lobby TTL${text}`);
    expect(timer.classList.contains("is-alert")).toBe(alert);
  });

  it("names the room, its mode, players and regulation, with a shield for a private room", () => {
    const { unmount } = renderArena(arenaModel({ maxPlayers: 3, roomComment: "☆12 練習", isPrivate: true }));
    const header = screen.getByTestId("arena-header");
    expect(within(header).getByRole("heading").textContent).toBe("☆12 練習");
    expect(within(header).getByText("SP / Lv12")).not.toBeNull();
    expect(within(header).getByText("2 / 3 Players")).not.toBeNull();
    expect(within(header).getByText("REG: 3 ROUNDS")).not.toBeNull();
    expect(screen.queryByTestId("private-room")).not.toBeNull();
    unmount();

    renderArena(arenaModel({ isPrivate: false }));
    expect(screen.queryByTestId("private-room")).toBeNull();
  });

  it("shows the selection header while picking", () => {
    renderArena(arenaModel({ status: "SELECTING", pickingTimerSeconds: 95 }));
    const header = screen.getByTestId("arena-header");
    expect(within(header).getByText("ARENA SELECTION")).not.toBeNull();
    expect(within(header).getByText("Time Remaining").nextSibling?.textContent).toBe("1:35");
    expect(within(header).getByText("Regulation").nextSibling?.textContent).toBe("SP / Lv12");
    expect(screen.queryByTestId("lobby-timer")).toBeNull();
  });

  it("reads the slots' state lines and picks while picking", () => {
    const taro = member("TARO");
    const hidden = chart("DECIDED", { artist: "Track Hidden", difficultyLetter: "-", difficulty: "-", level: "?" });
    renderArena(arenaModel({ status: "SELECTING", members: [host, mio, taro], picks: [null, hidden, null] }));
    const [first, second, third] = screen.getAllByTestId("arena-slot");
    expect(within(first!).getByText("SELECTING...")).not.toBeNull();
    expect(within(first!).getByTestId("select-music-prompt").textContent).toBe("SELECT MUSIC");
    expect(within(second!).getAllByText("DECIDED")).toHaveLength(2);
    expect(within(second!).getByTestId("slot-pick").textContent).toBe("DECIDEDTrack HiddenLv?");
    expect(within(third!).getByText("SELECTING...")).not.toBeNull();
    // Only slot 1 carries the prompt.
    expect(within(third!).queryByTestId("select-music-prompt")).toBeNull();
  });

  it("shows the own pick's title, artist and level", () => {
    renderArena(arenaModel({ status: "SELECTING", picks: [chart("Almagest", { artist: "Galdeira", level: "12" })] }));
    const first = screen.getAllByTestId("arena-slot")[0]!;
    expect(within(first).getByTestId("slot-pick").textContent).toBe("AlmagestGaldeiraLv12");
    expect(within(first).queryByTestId("select-music-prompt")).toBeNull();
  });

  it.each([
    { who: "host waiting", model: arenaModel({ primaryEnabled: true }), label: "START MATCH", enabled: true },
    { who: "host, start conditions failing", model: arenaModel({ primaryEnabled: false }), label: "START MATCH", enabled: false },
    { who: "host selecting", model: arenaModel({ status: "SELECTING", primaryEnabled: false }), label: "SELECTING...", enabled: false },
    {
      who: "ready guest",
      model: arenaModel({ members: [member("KAZE", { isHost: true }), member("MIO", { isSelf: true, ready: true })] }),
      label: "CANCEL READY",
      enabled: true,
    },
    {
      who: "guest not ready",
      model: arenaModel({ members: [member("KAZE", { isHost: true }), member("MIO", { isSelf: true })] }),
      label: "READY UP",
      enabled: true,
    },
  ])("primary button for the $who reads $label", ({ model, label, enabled }) => {
    const { calls } = renderArena(model);
    const button = screen.getByTestId("primary-button") as HTMLButtonElement;
    expect(button.textContent).toBe(label);
    expect(button.disabled).toBe(!enabled);
    fireEvent.click(button);
    expect(calls.primary).toHaveBeenCalledTimes(enabled ? 1 : 0);
  });

  it.each([
    ["WAITING" as const, "The match will start once all players are ready.", false],
    ["SELECTING" as const, "Waiting for all players to finish picking.", true],
  ])("%s shows its hint and the leave control", (status, hint, leaveDisabled) => {
    const { calls } = renderArena(arenaModel({ status }));
    expect(screen.getByText(hint)).not.toBeNull();
    const leave = screen.getByRole("button", { name: "LEAVE ROOM" }) as HTMLButtonElement;
    expect(leave.disabled).toBe(leaveDisabled);
    fireEvent.click(leave);
    expect(calls.leave).toHaveBeenCalledTimes(leaveDisabled ? 0 : 1);
  });

  it("lists the match information rows", () => {
    renderArena(arenaModel({ maxPlayers: 3, isPrivate: true, metric: "MISSCOUNT" }));
    const info = screen.getByRole("region", { name: "Match Info" });
    const rows = Array.from(info.querySelectorAll(".room-info-row")).map((row) => row.textContent);
    expect(rows).toEqual(["ModeARENA", "ScoringMISS COUNT", "Players2 / 3", "VisibilityPRIVATE"]);
  });
});

describe("ArenaRoomScreen system log", () => {
  const line = (n: number, text: string, tone: ArenaLogEntry["tone"] = "default"): ArenaLogEntry => ({
    id: `arena-log-${n}`,
    text,
    tone,
  });

  it("shows the waiting line while the log is empty", () => {
    renderArena(arenaModel());
    const log = screen.getByTestId("arena-log");
    expect(log.textContent).toBe("System: 全員の準備完了を待っています...");
  });

  it("lists the lines oldest first, accents highlighted, and follows the newest one", () => {
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(480);
    const first = [line(1, "System: KAZE がルームを作成しました"), line(2, "System: 全員の準備完了を待っています...", "accent")];
    const { rerender, calls } = renderArena({ ...arenaModel(), systemLog: first });
    const log = screen.getByTestId("arena-log");
    expect(Array.from(log.children).map((item) => [item.textContent, item.classList.contains("is-accent")])).toEqual([
      ["System: KAZE がルームを作成しました", false],
      ["System: 全員の準備完了を待っています...", true],
    ]);
    expect(log.scrollTop).toBe(480);

    log.scrollTop = 0;
    rerender(<ArenaRoomScreen model={{ ...arenaModel(), systemLog: [...first, line(3, "System: MIO が入室しました")] }} actions={calls} />);
    expect(log.lastElementChild?.textContent).toBe("System: MIO が入室しました");
    expect(log.scrollTop).toBe(480);
  });
});

describe("ArenaRoomScreen history", () => {
  it("shows rounds newest first with the winner's cell highlighted", () => {
    renderArena(
      withArena(arenaModel(), {
        history: [
          { roundIndex: 1, roundNumber: 2, title: "Verflucht", cells: [1, 2, 0, 0], winnerSlot: 2 },
          { roundIndex: 0, roundNumber: 1, title: "Almagest", cells: [3520, 3520, 0, 0], winnerSlot: null },
        ],
      }),
    );
    const entries = screen.getAllByTestId("history-entry");
    expect(entries.map((entry) => entry.querySelector(".arena-history-round")?.textContent)).toEqual(["ROUND 2", "ROUND 1"]);
    expect(within(entries[0]!).getByText("RESULT")).not.toBeNull();
    expect(within(entries[0]!).getByText("Verflucht")).not.toBeNull();
    const cells = (entry: HTMLElement) =>
      within(entry)
        .getAllByTestId("history-cell")
        .map((cell) => `${cell.textContent}${cell.dataset.winner === "true" ? "*" : ""}`);
    expect(cells(entries[0]!)).toEqual(["P11", "P22*", "P30", "P40"]);
    expect(cells(entries[1]!)).toEqual(["P13520", "P23520", "P30", "P40"]);
    expect(screen.queryByText("Results pending...")).toBeNull();
  });

  it("says results are pending without entries", () => {
    renderArena(arenaModel());
    expect(screen.getByText("Results pending...")).not.toBeNull();
  });
});

describe("ArenaRoomScreen PLAYING overlay", () => {
  function playingModel(patch: Partial<NonNullable<NonNullable<RoomViewModel["arena"]>["playing"]>> = {}, canForceFinalize = false) {
    const model = arenaModel({ status: "PLAYING", members: [host, mio], canForceFinalize });
    return withArena(model, { playing: { ...model.arena!.playing!, ...patch } });
  }

  it("covers the main column with the phase, the song and the stage", () => {
    renderArena(playingModel({ timeline: timeline("PLAY_START", 7, 48) }));
    const overlay = screen.getByTestId("arena-playing");
    expect(screen.queryByTestId("arena-slots")).toBeNull();
    expect(screen.queryByTestId("arena-header")).toBeNull();
    const badge = within(overlay).getByTestId("phase-badge");
    expect(badge.textContent).toBe("PLAY START");
    expect(badge.classList.contains("tone-amber")).toBe(true);
    expect(within(overlay).getByTestId("countdown").textContent).toBe("7");
    expect(within(overlay).getByText("Countdown")).not.toBeNull();
    expect(within(overlay).getByTestId("song-title").textContent).toBe("Verflucht");
    expect(within(overlay).getByText("ANOTHER")).not.toBeNull();
    expect(within(overlay).getByText("Lv12")).not.toBeNull();
    expect(within(overlay).getByText("Selected By").textContent).toBe("Selected By MIO");
    expect(within(overlay).getByText("ROUND 2 / 2")).not.toBeNull();
    // The right-hand column stays.
    expect(screen.getByRole("button", { name: "LEAVE ROOM" })).not.toBeNull();
  });

  it.each([
    ["MUSIC_SELECT" as const, "MUSIC SELECT", ["tone-cyan"]],
    ["IN_PLAY" as const, "IN PLAY", ["tone-red", "tone-pulse"]],
  ])("phase %s is drawn as %s", (phase, label, classes) => {
    renderArena(playingModel({ timeline: timeline(phase, 10, 0) }));
    const badge = screen.getByTestId("phase-badge");
    expect(badge.textContent).toBe(label);
    for (const name of classes) expect(badge.classList.contains(name)).toBe(true);
  });

  it.each([
    ["no song", null, "Unknown Track", false],
    ["a blank title", chart("  "), "Unknown Track", false],
    ["45 characters", chart("x".repeat(45)), "x".repeat(45), false],
    ["46 characters", chart("x".repeat(46)), "x".repeat(46), true],
  ])("with %s the title reads right and is clamped only when long", (_case, song, title, clamped) => {
    renderArena(playingModel({ song }));
    const element = screen.getByTestId("song-title");
    expect(element.textContent).toBe(title);
    expect(element.classList.contains("is-clamped")).toBe(clamped);
  });

  it("offers SKIP ROUND only on the own unconfirmed card", () => {
    const guestSelf = member("MIO", { isSelf: true });
    const other = member("KAZE", { isHost: true });
    const taro = member("TARO");
    const { calls } = renderArena(
      playingModel({
        cards: [roundCard(other), roundCard(guestSelf), roundCard(taro, "PLAYED", 3412), roundCard(member("RIN"), "SKIPPED")],
      }),
    );
    const cards = screen.getAllByTestId("round-card");
    expect(cards.map((card) => within(card).getByTestId("round-status").textContent)).toEqual([
      "UNCONFIRMED",
      "UNCONFIRMED",
      "PLAYED",
      "SKIPPED",
    ]);
    expect(screen.getAllByRole("button", { name: "SKIP ROUND" })).toHaveLength(1);
    expect(within(cards[0]!).getByText("Waiting for result...")).not.toBeNull();
    expect(within(cards[2]!).getByText("EX SCORE:").nextSibling?.textContent).toBe("3412");
    expect(within(cards[3]!).queryByText("Waiting for result...")).toBeNull();
    fireEvent.click(within(cards[1]!).getByRole("button", { name: "SKIP ROUND" }));
    expect(calls.skip).toHaveBeenCalledTimes(1);
  });

  it("does not offer SKIP ROUND once the own round is confirmed", () => {
    renderArena(playingModel({ cards: [roundCard(host, "PLAYED", null), roundCard(mio)] }));
    expect(screen.queryByRole("button", { name: "SKIP ROUND" })).toBeNull();
    const own = screen.getAllByTestId("round-card")[0]!;
    expect(within(own).getByText("EX SCORE:").nextSibling?.textContent).toBe("-");
  });

  it.each([true, false])("Force Finalize Match offered: %s", (offered) => {
    const { calls } = renderArena(playingModel({ timeline: timeline("IN_PLAY", 0, 295) }, offered));
    const button = screen.queryByRole("button", { name: "Force Finalize Match" });
    expect(button !== null).toBe(offered);
    if (button) {
      fireEvent.click(button);
      expect(calls.forceFinalize).toHaveBeenCalledTimes(1);
    }
  });
});

describe("ArenaRoomScreen RESULT overlay", () => {
  it("shows the round summary and a card per member, the winner highlighted", () => {
    const model = arenaModel({ status: "RESULT", members: [host, mio, member("TARO")] });
    const result = model.arena!.result!;
    renderArena(
      withArena(model, {
        result: {
          ...result,
          cards: [
            { member: host, rank: 1, stagePoints: 2, metricValue: 3500, winner: true },
            { member: mio, rank: 2, stagePoints: 1, metricValue: 3380, winner: false },
            { member: member("TARO"), rank: null, stagePoints: 0, metricValue: null, winner: false },
          ],
        },
      }),
    );
    const overlay = screen.getByTestId("arena-result");
    expect(within(overlay).getByText("Match Result")).not.toBeNull();
    expect(within(overlay).getByText("Round 1 Summary")).not.toBeNull();
    expect(within(overlay).getByTestId("song-title").textContent).toBe("Almagest");
    expect(within(overlay).getByText("HYPER")).not.toBeNull();
    expect(within(overlay).getByText("Lv11")).not.toBeNull();
    expect(within(overlay).getByText("Auto-proceeding in")).not.toBeNull();
    expect(within(overlay).getByTestId("result-timer").textContent).toBe("7s");
    expect(within(overlay).getByText("SCOREBOARD")).not.toBeNull();
    const cards = within(overlay).getAllByTestId("result-card");
    expect(cards.map((card) => card.textContent)).toEqual([
      "RANK 1KAZEDadir Pts+2EX SCORE3500",
      "RANK 2MIODadir Pts+1EX SCORE3380",
      "RANK -TARODadir Pts+0EX SCORE-",
    ]);
    expect(cards.map((card) => card.dataset.winner)).toEqual(["true", "false", "false"]);
  });
});

describe("ArenaRoomScreen final results", () => {
  it("ranks equal totals both 1st and offers the way out", () => {
    const model = arenaModel({ status: "CLOSED", members: [host, mio, member("TARO")] });
    const { calls } = renderArena(
      withArena(model, {
        final: {
          closeReason: "ALL_ROUNDS_COMPLETED",
          durationText: "1H 02M 03S",
          rows: [
            { member: host, rank: 1, ordinal: "1st", totalPoints: 4, winner: true },
            { member: mio, rank: 1, ordinal: "1st", totalPoints: 4, winner: true },
            { member: member("TARO"), rank: 3, ordinal: "3rd", totalPoints: 0, winner: false },
          ],
        },
      }),
    );
    const overlay = screen.getByTestId("arena-final");
    expect(within(overlay).getByText("Result Settled").textContent).toBe("Result Settled ALL_ROUNDS_COMPLETED");
    expect(within(overlay).getByText("MATCH FINALIZED")).not.toBeNull();
    expect(within(overlay).getByText("Dadir Session Terminated")).not.toBeNull();
    expect(within(overlay).getByText("Dadir Mode").nextSibling?.textContent).toBe("SP / Lv12");
    expect(within(overlay).getByTestId("duration").textContent).toBe("1H 02M 03S");
    const rows = within(overlay).getAllByTestId("final-row");
    expect(rows.map((row) => row.textContent)).toEqual([
      "1stKAZETOTAL Dadir Pts4pt",
      "1stMIOTOTAL Dadir Pts4pt",
      "3rdTAROTOTAL Dadir Pts0pt",
    ]);
    expect(rows.map((row) => row.dataset.winner)).toEqual(["true", "true", "false"]);

    fireEvent.click(within(overlay).getByRole("button", { name: "Return to Lobby" }));
    expect(calls.leave).toHaveBeenCalledTimes(1);
    fireEvent.click(within(overlay).getByRole("button", { name: "Remake Room" }));
    expect(calls.remake).toHaveBeenCalledTimes(1);
  });

  it("offers Remake Room to the host only", () => {
    renderArena(arenaModel({ status: "CLOSED", members: [member("KAZE", { isHost: true }), member("MIO", { isSelf: true })] }));
    expect(screen.getByRole("button", { name: "Return to Lobby" })).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Remake Room" })).toBeNull();
  });
});

describe("copy controls", () => {
  it("show a check mark for two seconds after a successful copy", async () => {
    vi.useFakeTimers();
    const { calls } = renderArena(arenaModel());
    const button = screen.getByRole("button", { name: "Copy Room ID" });
    await act(async () => {
      fireEvent.click(button);
    });
    expect(button.dataset.copied).toBe("true");
    act(() => vi.advanceTimersByTime(1999));
    expect(button.dataset.copied).toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect(button.dataset.copied).toBe("false");
    expect(calls.copy).toHaveBeenCalledTimes(1);
  });

  it("keep the copy symbol when the clipboard refuses", async () => {
    vi.useFakeTimers();
    const { calls } = renderArena(arenaModel({ joinCode: "K7PQ2MZX" }));
    calls.copy.mockResolvedValueOnce(false).mockRejectedValueOnce(new Error("denied"));
    const button = screen.getByRole("button", { name: "Copy Join Code" });
    for (let attempt = 0; attempt < 2; attempt += 1) {
      await act(async () => {
        fireEvent.click(button);
      });
      expect(button.dataset.copied).toBe("false");
    }
  });

  it("restart the two seconds on a second copy", async () => {
    vi.useFakeTimers();
    renderArena(arenaModel());
    const button = screen.getByRole("button", { name: "Copy Room ID" });
    await act(async () => {
      fireEvent.click(button);
    });
    act(() => vi.advanceTimersByTime(1500));
    await act(async () => {
      fireEvent.click(button);
    });
    act(() => vi.advanceTimersByTime(1500));
    expect(button.dataset.copied).toBe("true");
    act(() => vi.advanceTimersByTime(500));
    expect(button.dataset.copied).toBe("false");
  });
});
