// A room view controller for the screens' tests: its state is set by the test and every action
// call is recorded.
import { vi } from "vitest";
import type { RoomViewControllerApi, RoomViewState } from "../../arena/match/viewModel";
import { ObservableStore } from "../../base/store/observableStore";
import { initialViewState } from "./testModels";

export function fakeController(initial: Partial<RoomViewState> = {}) {
  const store = new ObservableStore<RoomViewState>(initialViewState(initial));
  const calls = {
    primary: vi.fn<() => void>(),
    skip: vi.fn<() => void>(),
    forceFinalize: vi.fn<() => void>(),
    remake: vi.fn<() => void>(),
    leave: vi.fn<() => void>(),
    copy: vi.fn<(text: string) => Promise<boolean>>(async () => true),
    setSearchText: vi.fn<(text: string) => void>(),
    toggleDifficulty: vi.fn<(letter: "B" | "N" | "H" | "A" | "L") => void>(),
    toggleLevel: vi.fn<(level: number) => void>(),
    loadMore: vi.fn<() => void>(),
    choose: vi.fn<(songId: string) => void>(),
    confirmLeave: vi.fn<() => void>(),
    cancelLeave: vi.fn<() => void>(),
    closeRoom: vi.fn<() => void>(),
  };
  const controller: RoomViewControllerApi = { getState: store.getState, subscribe: store.subscribe, ...calls };
  return { controller, store, calls };
}
