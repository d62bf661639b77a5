import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChartSearchSong, ChartSearchView } from "../../arena/match/viewModel";
import { ChartSearchDialog, LOAD_MORE_ROOT_MARGIN } from "./ChartSearchDialog";
import { fakeController } from "./testController";
import { closedSearch } from "./testModels";

const SONGS: ChartSearchSong[] = [
  { id: "SP::ANOTHER::almagest", title: "Almagest", artist: "Galdeira", difficultyLetter: "A", level: 12, genre: "SPACE OPERA" },
  { id: "SP::LEGGENDARIA::verflucht", title: "Verflucht †LEGGENDARIA", artist: "黒猫ダンジョン", difficultyLetter: "L", level: 12, genre: null },
  { id: "SP::HYPER::<b>zenith</b>", title: "<b>ZENITH</b>", artist: "Ryu☆", difficultyLetter: "-", level: 10, genre: "" },
];

function openView(overrides: Partial<ChartSearchView> = {}): ChartSearchView {
  return { ...closedSearch(), open: true, songs: SONGS, total: SONGS.length, ...overrides };
}

function renderDialog(view: ChartSearchView) {
  const { calls } = fakeController();
  const result = render(<ChartSearchDialog view={view} actions={calls} />);
  const rerender = (next: ChartSearchView) => result.rerender(<ChartSearchDialog view={next} actions={calls} />);
  return { calls, rerender };
}

// jsdom has no layout, so it has no IntersectionObserver either: this stand-in records what the
// dialog asks to watch and lets a test report the last row as visible.
class RecordingObserver {
  static instances: RecordingObserver[] = [];
  observed: Element[] = [];
  disconnected = false;
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit = {},
  ) {
    RecordingObserver.instances.push(this);
  }
  observe(target: Element) {
    this.observed.push(target);
  }
  disconnect() {
    this.disconnected = true;
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
  report(isIntersecting: boolean) {
    const entries = this.observed.map((target) => ({ target, isIntersecting }) as IntersectionObserverEntry);
    this.callback(entries, this as unknown as IntersectionObserver);
  }
}

function activeObservers(): RecordingObserver[] {
  return RecordingObserver.instances.filter((observer) => !observer.disconnected);
}

beforeEach(() => {
  RecordingObserver.instances = [];
  vi.stubGlobal("IntersectionObserver", RecordingObserver);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("ChartSearchDialog", () => {
  it("renders nothing while closed", () => {
    renderDialog(closedSearch());
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens as Pick Music with the search field focused and no close control", () => {
    renderDialog(openView({ searchText: "alma" }));
    const dialog = screen.getByRole("dialog", { name: "Pick Music" });
    expect(within(dialog).getByRole("heading").textContent).toBe("Pick Music");
    expect(within(dialog).getByText("Corvana Dadir Battle System")).not.toBeNull();
    const field = within(dialog).getByPlaceholderText("Search by Title or Artist...") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect(field.value).toBe("alma");
    expect(within(dialog).queryByRole("button", { name: "閉じる" })).toBeNull();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
  });

  it("reports each change of the search text", () => {
    const { calls } = renderDialog(openView());
    fireEvent.change(screen.getByPlaceholderText("Search by Title or Artist..."), { target: { value: "zen" } });
    expect(calls.setSearchText).toHaveBeenCalledWith("zen");
  });

  it("marks the selected difficulty and reports presses", () => {
    const { calls } = renderDialog(openView({ selectedDifficulty: "A" }));
    const group = screen.getByRole("group", { name: "Difficulty" });
    const buttons = within(group).getAllByRole("button");
    expect(buttons.map((button) => `${button.textContent}${button.getAttribute("aria-pressed") === "true" ? "*" : ""}`)).toEqual([
      "B",
      "N",
      "H",
      "A*",
      "L",
    ]);
    expect(buttons[3]!.className).toContain("diff-a");
    expect(buttons[3]!.className).toContain("is-selected");
    fireEvent.click(buttons[3]!);
    fireEvent.click(buttons[4]!);
    expect(calls.toggleDifficulty.mock.calls).toEqual([["A"], ["L"]]);
  });

  it("offers levels 1 to 12 and reports presses", () => {
    const { calls } = renderDialog(openView({ selectedLevel: 12 }));
    const buttons = within(screen.getByRole("group", { name: "Level" })).getAllByRole("button");
    expect(buttons.map((button) => button.textContent)).toEqual(["1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"]);
    expect(buttons.filter((button) => button.getAttribute("aria-pressed") === "true").map((button) => button.textContent)).toEqual([
      "12",
    ]);
    fireEvent.click(buttons[11]!);
    fireEvent.click(buttons[0]!);
    expect(calls.toggleLevel.mock.calls).toEqual([[12], [1]]);
  });

  it("lists the songs as text and reports the chosen one", () => {
    const { calls } = renderDialog(openView());
    const rows = screen.getAllByTestId("chart-song");
    expect(rows.map((row) => row.textContent)).toEqual([
      "ASPACE OPERAAlmagestGaldeiraLv12",
      "L-Verflucht †LEGGENDARIA黒猫ダンジョンLv12",
      "--<b>ZENITH</b>Ryu☆Lv10",
    ]);
    expect(rows[2]!.querySelector("b")).toBeNull();
    expect(rows[2]!.querySelector(".chart-thumb")?.classList.contains("diff-none")).toBe(true);
    expect(rows[1]!.querySelector(".chart-thumb")?.classList.contains("diff-l")).toBe(true);
    fireEvent.click(rows[1]!);
    expect(calls.choose).toHaveBeenCalledWith("SP::LEGGENDARIA::verflucht");
  });

  it.each([
    { hasMore: true, loadingMore: false, row: "Scroll To Load More", footer: ["3 RESULTS LOADED", "SCROLL FOR MORE"] },
    { hasMore: true, loadingMore: true, row: "Loading More...", footer: ["3 RESULTS LOADED", "SCROLL FOR MORE"] },
    { hasMore: false, loadingMore: true, row: "Loading More...", footer: ["3 RESULTS LOADED"] },
    { hasMore: false, loadingMore: false, row: null, footer: ["3 RESULTS LOADED"] },
  ])("with more $hasMore and loading $loadingMore the last row reads $row", ({ hasMore, loadingMore, row, footer }) => {
    renderDialog(openView({ hasMore, loadingMore }));
    expect(screen.queryByTestId("chart-more")?.textContent ?? null).toBe(row);
    const count = screen.getByTestId("chart-total").parentElement!;
    expect(Array.from(count.children).map((part) => part.textContent)).toEqual(footer);
    expect(screen.getByText("Project CORVANA Dadir")).not.toBeNull();
  });

  it("says No Music Found without songs", () => {
    renderDialog(openView({ songs: [], total: 0, hasMore: false }));
    expect(screen.getByText("No Music Found")).not.toBeNull();
    expect(screen.queryByTestId("chart-more")).toBeNull();
    expect(screen.getByTestId("chart-total").textContent).toBe("0 RESULTS LOADED");
  });

  it.each([
    [120, "2:00", ["tone-cyan"]],
    [31, "0:31", ["tone-cyan"]],
    [30, "0:30", ["tone-amber"]],
    [11, "0:11", ["tone-amber"]],
    [10, "0:10", ["tone-red", "tone-pulse"]],
    [0, "0:00", ["tone-red", "tone-pulse"]],
  ])("time left %i s reads %s", (seconds, text, classes) => {
    renderDialog(openView({ timeLeftSeconds: seconds }));
    const box = screen.getByTestId("time-left");
    expect(box.textContent).toBe(`Time Left${text}`);
    for (const name of ["tone-cyan", "tone-amber", "tone-red", "tone-pulse"]) {
      expect(box.classList.contains(name)).toBe(classes.includes(name));
    }
  });
});

describe("ChartSearchDialog infinite scroll", () => {
  it("watches the last row inside the list and asks for more when it comes into view", () => {
    const { calls } = renderDialog(openView({ hasMore: true }));
    const [observer] = activeObservers();
    expect(activeObservers()).toHaveLength(1);
    expect(observer!.options.root).toBe(screen.getByTestId("chart-search-list"));
    expect(observer!.options.rootMargin).toBe(LOAD_MORE_ROOT_MARGIN);
    expect(LOAD_MORE_ROOT_MARGIN).toBe("160px 0px 160px 0px");
    expect(observer!.observed).toEqual([screen.getByTestId("chart-more")]);

    act(() => observer!.report(false));
    expect(calls.loadMore).not.toHaveBeenCalled();
    act(() => observer!.report(true));
    expect(calls.loadMore).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no more pages", { hasMore: false }],
    ["a page loading", { hasMore: true, loadingMore: true }],
  ])("watches nothing with %s", (_case, overrides) => {
    renderDialog(openView(overrides));
    expect(activeObservers()).toHaveLength(0);
  });

  it("sets the watch up again when the list changes and drops it when the dialog closes", () => {
    const { rerender } = renderDialog(openView({ hasMore: true }));
    const first = activeObservers()[0]!;

    rerender(openView({ hasMore: true, loadingMore: true }));
    expect(first.disconnected).toBe(true);
    expect(activeObservers()).toHaveLength(0);

    const more: ChartSearchSong = { id: "SP::ANOTHER::quasar", title: "quasar", artist: "Sota", difficultyLetter: "A", level: 12, genre: null };
    rerender(openView({ hasMore: true, songs: [...SONGS, more], total: 4 }));
    const second = activeObservers();
    expect(second).toHaveLength(1);
    expect(second[0]!.observed).toEqual([screen.getByTestId("chart-more")]);

    rerender({ ...openView({ hasMore: true, songs: [...SONGS, more], total: 4 }), open: false });
    expect(activeObservers()).toHaveLength(0);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  // A fresh watch reports the row at once, so a last row still in view after a short page asks
  // for the next one.
  it("sets the watch up again when a page adds songs", () => {
    const { rerender } = renderDialog(openView({ hasMore: true }));
    const first = activeObservers()[0]!;
    const more: ChartSearchSong = { id: "SP::ANOTHER::quasar", title: "quasar", artist: "Sota", difficultyLetter: "A", level: 12, genre: null };
    rerender(openView({ hasMore: true, songs: [...SONGS, more], total: 4 }));
    expect(first.disconnected).toBe(true);
    expect(activeObservers()).toHaveLength(1);
  });

  it("keeps the watch when only the search text changes", () => {
    const { rerender } = renderDialog(openView({ hasMore: true }));
    const first = activeObservers()[0]!;
    rerender(openView({ hasMore: true, searchText: "a" }));
    expect(first.disconnected).toBe(false);
    expect(RecordingObserver.instances).toHaveLength(1);
  });
});
