import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RoomViewControllerApi, RoomViewState } from "../../arena/match/viewModel";
import { ObservableStore } from "../../base/store/observableStore";
import { RoomView } from "./RoomView";
import { fakeController } from "./testController";
import { arenaModel, bplModel, closedSearch, initialViewState } from "./testModels";

function renderView(initial: Partial<RoomViewState> = {}) {
  const fake = fakeController(initial);
  render(<RoomView controller={fake.controller} />);
  const set = (patch: Partial<RoomViewState>) => act(() => fake.store.setState((state) => ({ ...state, ...patch })));
  return { ...fake, set };
}

function closedRoom(reason: string | null, closedAt: string | null) {
  const model = arenaModel();
  return { ...model, roomClosed: true, room: { ...model.room, room_state: "CLOSED" as const, close_reason: reason, closed_at: closedAt } };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("RoomView panels", () => {
  it.each([
    ["ERROR" as const, "tone-red"],
    ["CONNECTING" as const, "tone-amber"],
    ["CLOSED" as const, "tone-amber"],
  ])("without a room shows the %s status in %s with its detail", (status, tone) => {
    const { calls } = renderView({ connectionStatus: status, connectionDetail: "Join rejected: ROOM_NOT_FOUND" });
    const panel = screen.getByTestId("no-room-panel");
    expect(within(panel).getByText("Room")).not.toBeNull();
    expect(within(panel).getByRole("heading").textContent).toBe("No active room");
    const badge = within(panel).getByTestId("connection-status");
    expect(badge.textContent).toBe(status);
    expect(badge.classList.contains(tone)).toBe(true);
    expect(within(panel).getByText("Join rejected: ROOM_NOT_FOUND")).not.toBeNull();
    fireEvent.click(within(panel).getByRole("button", { name: "ロビーに戻る" }));
    expect(calls.closeRoom).toHaveBeenCalledTimes(1);
  });

  it("shows the closed room's reason and closing time, and OK leaves", () => {
    const closedAt = new Date(2026, 11, 15, 9, 5, 7).toISOString();
    const { calls } = renderView({ model: closedRoom("HOST_LEFT", closedAt) });
    const panel = screen.getByTestId("room-closed-panel");
    expect(within(panel).getByText("Room Closed")).not.toBeNull();
    expect(within(panel).getByRole("heading").textContent).toBe("部屋が解散しました");
    expect(within(panel).getByTestId("close-reason").textContent).toBe("理由: HOST_LEFT");
    expect(within(panel).getByTestId("closed-at").textContent).toBe("12/15 09:05:07");
    expect(screen.queryByTestId("arena-screen")).toBeNull();
    fireEvent.click(within(panel).getByRole("button", { name: "OK" }));
    expect(calls.closeRoom).toHaveBeenCalledTimes(1);
  });

  it.each([
    [null, null, "理由: -", "-"],
    ["  ", "not a date", "理由: -", "not a date"],
  ])("a closed room with reason %j and time %j reads %s / %s", (reason, closedAt, reasonText, timeText) => {
    renderView({ model: closedRoom(reason, closedAt) });
    expect(screen.getByTestId("close-reason").textContent).toBe(reasonText);
    expect(screen.getByTestId("closed-at").textContent).toBe(timeText);
  });

  it("keeps the capture root on every panel and screen, choosing the screen by mode", () => {
    const { set } = renderView();
    const root = () => document.getElementById("visual-capture-root");
    expect(root()?.contains(screen.getByTestId("no-room-panel"))).toBe(true);
    set({ model: arenaModel() });
    expect(root()?.contains(screen.getByTestId("arena-screen"))).toBe(true);
    expect(screen.queryByTestId("bpl-screen")).toBeNull();
    set({ model: bplModel() });
    expect(root()?.contains(screen.getByTestId("bpl-screen"))).toBe(true);
    expect(screen.queryByTestId("arena-screen")).toBeNull();
    set({ model: closedRoom("HOST_LEFT", null) });
    expect(root()?.contains(screen.getByTestId("room-closed-panel"))).toBe(true);
  });
});

describe("RoomView dialogs", () => {
  it("asks the host before leaving and answers through the controller", () => {
    const { calls, set } = renderView({ model: arenaModel() });
    expect(screen.queryByRole("dialog")).toBeNull();
    set({ leaveConfirmOpen: true });
    const dialog = screen.getByRole("dialog", { name: "LEAVE ROOM" });
    expect(within(dialog).getByText("退出すると今回の対戦準備は中止されます。よろしいですか？")).not.toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "キャンセル" }));
    expect(calls.cancelLeave).toHaveBeenCalledTimes(1);
    fireEvent.click(within(dialog).getByRole("button", { name: "退出する" }));
    expect(calls.confirmLeave).toHaveBeenCalledTimes(1);
    set({ leaveConfirmOpen: false });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens the chart search over either screen and closes it when the controller says so", () => {
    const open = { ...closedSearch(), open: true };
    const { calls, set } = renderView({ model: bplModel({ status: "SELECTING" }), search: open });
    const dialog = screen.getByRole("dialog", { name: "Pick Music" });
    fireEvent.click(within(dialog).getByRole("button", { name: "H" }));
    expect(calls.toggleDifficulty).toHaveBeenCalledWith("H");
    expect(screen.getByTestId("bpl-screen")).not.toBeNull();
    set({ search: closedSearch() });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("calls a controller whose operations need their own object", () => {
    class Controller extends ObservableStore<RoomViewState> {
      readonly log: string[] = [];
      primary() {
        this.log.push("primary");
      }
      skip() {}
      forceFinalize() {}
      remake() {}
      leave() {
        this.log.push("leave");
      }
      async copy(text: string) {
        this.log.push(`copy ${text}`);
        return true;
      }
      setSearchText() {}
      toggleDifficulty() {}
      toggleLevel(level: number) {
        this.log.push(`level ${level}`);
      }
      loadMore() {}
      choose() {}
      confirmLeave() {}
      cancelLeave() {}
      closeRoom() {}
    }
    const controller = new Controller(
      initialViewState({ model: arenaModel({ primaryEnabled: true }), search: { ...closedSearch(), open: true } }),
    );
    render(<RoomView controller={controller satisfies RoomViewControllerApi} />);
    fireEvent.click(screen.getByRole("button", { name: "7" }));
    fireEvent.click(screen.getByTestId("primary-button"));
    fireEvent.click(screen.getByRole("button", { name: "LEAVE ROOM" }));
    expect(controller.log).toEqual(["level 7", "primary", "leave"]);
  });
});

describe("TrackDecidedCutIn", () => {
  const cutIn = (startedAtMs: number) => ({ title: "Verflucht †LEGGENDARIA", artist: "黒猫ダンジョン", level: "12", startedAtMs });

  it("shows the decided track for three seconds and takes no input", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    renderView({ model: arenaModel({ status: "SELECTING" }), cutIn: cutIn(1_000_000) });
    const band = screen.getByTestId("track-decided-cut-in");
    expect(band.textContent).toBe("DECISIONTRACK DECIDEDVerflucht †LEGGENDARIA黒猫ダンジョンLv12");
    expect(within(band).queryByRole("button")).toBeNull();
    const inner = band.firstElementChild as HTMLElement;
    expect(inner.style.animationDuration).toBe("3000ms");
    expect(inner.style.animationDelay).toBe("0ms");
    act(() => vi.advanceTimersByTime(2999));
    expect(screen.queryByTestId("track-decided-cut-in")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId("track-decided-cut-in")).toBeNull();
  });

  it("joins its animation part-way when it appears late, and ends on time", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    renderView({ model: arenaModel(), cutIn: cutIn(1_000_000 - 2_000) });
    const inner = screen.getByTestId("track-decided-cut-in").firstElementChild as HTMLElement;
    expect(inner.style.animationDelay).toBe("-2000ms");
    act(() => vi.advanceTimersByTime(999));
    expect(screen.queryByTestId("track-decided-cut-in")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId("track-decided-cut-in")).toBeNull();
  });

  it("does not appear once its three seconds are over", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    renderView({ model: arenaModel(), cutIn: cutIn(1_000_000 - 3_000) });
    expect(screen.queryByTestId("track-decided-cut-in")).toBeNull();
  });

  it("starts again for a second acceptance within the three seconds", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const { set } = renderView({ model: arenaModel(), cutIn: cutIn(1_000_000) });
    act(() => vi.advanceTimersByTime(2_500));
    set({ cutIn: { ...cutIn(1_002_500), title: "Almagest" } });
    act(() => vi.advanceTimersByTime(2_000));
    expect(screen.getByTestId("track-decided-cut-in").textContent).toContain("Almagest");
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.queryByTestId("track-decided-cut-in")).toBeNull();
  });
});
