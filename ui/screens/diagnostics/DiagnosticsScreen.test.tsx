import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BACKEND_EVENT_TYPE, DESKTOP_ONLY_TEXT } from "../../capture/backend";
import type { SourceWatcherEvent, SourceWatcherState } from "../../capture/records";
import { playSound } from "../../audio/soundPlayer";
import { DiagnosticsScreen } from "./DiagnosticsScreen";

// Web Audio does not exist in jsdom; the player is replaced so the page's handling can be seen.
vi.mock("../../audio/soundPlayer", () => ({ playSound: vi.fn(async () => {}) }));

type Handler = (args: Record<string, unknown>) => unknown;

// Stand-in for the shell's message handler (the real one lives only in the native window):
// answers by command name, rejects unknown commands the way the shell does.
function installShell(handlers: Record<string, Handler>) {
  const post = vi.fn(async ({ command, args }: { command: string; args: Record<string, unknown> }) => {
    const handler = handlers[command];
    if (!handler) throw `unknown command ${command}`;
    return handler(args);
  });
  window.webkit = { messageHandlers: { corvana: { postMessage: post as never } } };
  return post;
}

function emitWatcherEvent(payload: Partial<SourceWatcherEvent>) {
  act(() => {
    window.dispatchEvent(
      new CustomEvent(BACKEND_EVENT_TYPE, { detail: { event: "source-watcher://event", payload } }),
    );
  });
}

const idle: SourceWatcherState = {
  status: "IDLE",
  source: null,
  watchedPaths: [],
  detail: "Watcher not started.",
  lastEventAtMs: null,
};

const running: SourceWatcherState = {
  status: "RUNNING",
  source: "inf_daken_counter",
  watchedPaths: ["/home/player/daken/today_update.xml"],
  detail: "Watching today_update.xml.",
  lastEventAtMs: 1_765_800_000_000,
};

afterEach(() => {
  delete window.webkit;
  localStorage.clear();
  vi.mocked(playSound).mockReset();
});

describe("inside the desktop window", () => {
  it("shows the watcher state read at start-up", async () => {
    installShell({ get_source_watcher_state: () => running });
    render(<DiagnosticsScreen />);

    expect(await screen.findByText("RUNNING")).toHaveProperty("dataset.testid", "watcher-status");
    expect(screen.getByTestId("watcher-source").textContent).toBe("inf_daken_counter");
    expect(screen.getByTestId("watcher-detail").textContent).toBe("Watching today_update.xml.");
    expect(within(screen.getByTestId("watcher-paths")).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "/home/player/daken/today_update.xml",
    ]);
    expect(screen.queryByTestId("desktop-unavailable-notice")).toBeNull();
    expect(screen.queryByTestId("error-line")).toBeNull();
  });

  it("starts the watcher with the typed path and shows the returned state", async () => {
    const post = installShell({ get_source_watcher_state: () => idle, start_source_watcher: () => running });
    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");

    fireEvent.change(screen.getByTestId("daken-path-input"), {
      target: { value: "/home/player/daken/today_update.xml" },
    });
    fireEvent.click(screen.getByTestId("start-button"));

    await screen.findByText("RUNNING");
    expect(post).toHaveBeenCalledWith({
      command: "start_source_watcher",
      args: {
        request: {
          source: "inf_daken_counter",
          sourcePaths: {
            dakenTodayUpdateXml: "/home/player/daken/today_update.xml",
            notebookExportRecentJson: "",
            notebookRecordsRecentJson: "",
          },
        },
      },
    });
  });

  it("shows a failed command's exact text as a red error line, cleared by the next success", async () => {
    const text = "today_update.xml not found: /nowhere/today_update.xml";
    installShell({
      get_source_watcher_state: () => idle,
      start_source_watcher: () => Promise.reject(text),
    });
    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");

    fireEvent.click(screen.getByTestId("start-button"));

    const line = await screen.findByTestId("error-line");
    expect(line.textContent).toBe(text);
    expect(line.className).toBe("error-line");
    expect(line.getAttribute("role")).toBe("alert");

    fireEvent.click(screen.getByTestId("refresh-button"));
    await waitFor(() => expect(screen.queryByTestId("error-line")).toBeNull());
  });

  it("the hidden debug button sends arguments without a source and shows the argument error", async () => {
    const argumentError = "invalid args `request` for command `start_source_watcher`: missing field `source`";
    const post = installShell({
      get_source_watcher_state: () => idle,
      start_source_watcher: (args) => {
        const request = args.request as Record<string, unknown>;
        if (!("source" in request)) throw argumentError;
        return running;
      },
    });
    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");

    const button = screen.getByTestId("debug-invalid-args");
    expect(button.hidden).toBe(true);
    fireEvent.click(button);

    expect((await screen.findByTestId("error-line")).textContent).toBe(argumentError);
    expect(post).toHaveBeenLastCalledWith(expect.objectContaining({ command: "start_source_watcher" }));
    expect(screen.getByTestId("watcher-status").textContent).toBe("IDLE");
  });

  it("lists received events newest first and follows the state they carry", async () => {
    installShell({ get_source_watcher_state: () => idle });
    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");
    expect(screen.getByTestId("event-log-empty")).toBeTruthy();

    emitWatcherEvent({ kind: "STARTED", state: running, filePath: null, detail: "Watcher started.", occurredAtMs: 1 });
    emitWatcherEvent({
      kind: "FILE_CHANGED",
      state: running,
      filePath: "/home/player/daken/today_update.xml",
      detail: "Parsed 2 observations.",
      occurredAtMs: 2,
      parserOutput: {
        source: "inf_daken_counter",
        filePath: "/home/player/daken/today_update.xml",
        fileSizeBytes: 812,
        observations: [],
        unresolvedCases: [],
      },
    });
    // Another backend event must not reach the watcher log.
    act(() => {
      window.dispatchEvent(new CustomEvent(BACKEND_EVENT_TYPE, { detail: { event: "room://event", payload: {} } }));
    });

    const entries = screen.getAllByTestId("event-log-entry");
    expect(entries.map((e) => e.dataset.kind)).toEqual(["FILE_CHANGED", "STARTED"]);
    expect(within(entries[0]!).getByTestId("event-detail").textContent).toBe("Parsed 2 observations.");
    expect(within(entries[0]!).getByTestId("event-file-path").textContent).toBe("/home/player/daken/today_update.xml");
    expect(within(entries[1]!).queryByTestId("event-file-path")).toBeNull();
    expect(screen.getByTestId("watcher-status").textContent).toBe("RUNNING");
    expect(screen.queryByTestId("event-log-empty")).toBeNull();
  });

  it("keeps only the newest 50 events", async () => {
    installShell({ get_source_watcher_state: () => idle });
    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");

    for (let i = 1; i <= 55; i++) {
      emitWatcherEvent({ kind: "FILE_CHANGED", state: running, filePath: null, detail: `change ${i}`, occurredAtMs: i });
    }

    const details = screen.getAllByTestId("event-detail").map((d) => d.textContent);
    expect(details).toHaveLength(50);
    expect(details[0]).toBe("change 55");
    expect(details[49]).toBe("change 6");
  });

  it("renders untrusted text as text, never as markup", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    const hostileState = { ...running, detail: hostile, watchedPaths: [hostile] };
    installShell({ get_source_watcher_state: () => hostileState });
    render(<DiagnosticsScreen />);
    await screen.findByText("RUNNING");

    emitWatcherEvent({ kind: "ERROR", state: hostileState, filePath: hostile, detail: hostile, occurredAtMs: 3 });

    expect(screen.getByTestId("watcher-detail").textContent).toBe(hostile);
    expect(screen.getByTestId("watcher-paths").textContent).toBe(hostile);
    expect(screen.getByTestId("event-file-path").textContent).toBe(hostile);
    expect(screen.getByTestId("event-detail").textContent).toBe(hostile);
    expect(screen.getByTestId("diagnostics-screen").querySelector("img, b")).toBeNull();
  });

  it("validates a folder and lists the missing files", async () => {
    const post = installShell({
      get_source_watcher_state: () => idle,
      validate_source_directory: () => ({ missingPaths: ["/games/nb/export/recent.json", "/games/nb/records/summary.json"] }),
    });
    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");

    fireEvent.change(screen.getByTestId("source-select"), { target: { value: "inf-notebook" } });
    fireEvent.change(screen.getByTestId("folder-input"), { target: { value: "/games/nb" } });
    fireEvent.click(screen.getByTestId("validate-button"));

    const result = await screen.findByTestId("validate-result");
    expect(result.dataset.missingCount).toBe("2");
    expect(screen.getAllByTestId("missing-path").map((li) => li.textContent)).toEqual([
      "/games/nb/export/recent.json",
      "/games/nb/records/summary.json",
    ]);
    expect(post).toHaveBeenCalledWith({
      command: "validate_source_directory",
      args: { request: { source: "inf-notebook", directoryPath: "/games/nb" } },
    });
  });

  it.each([
    ["a chosen folder fills the field", "/games/daken", "/games/daken"],
    ["a cancelled dialog leaves it", null, "/kept"],
  ])("pick folder: %s", async (_name, picked, expected) => {
    installShell({ get_source_watcher_state: () => idle, pick_directory: () => picked });
    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");
    fireEvent.change(screen.getByTestId("folder-input"), { target: { value: "/kept" } });

    fireEvent.click(screen.getByTestId("pick-folder-button"));

    await waitFor(() => expect((screen.getByTestId("folder-input") as HTMLInputElement).value).toBe(expected));
    expect(screen.queryByTestId("error-line")).toBeNull();
  });

  it("remembers the form between launches", async () => {
    installShell({ get_source_watcher_state: () => idle });
    const first = render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");
    fireEvent.change(screen.getByTestId("daken-path-input"), { target: { value: "/saved/today_update.xml" } });
    first.unmount();

    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");
    expect((screen.getByTestId("daken-path-input") as HTMLInputElement).value).toBe("/saved/today_update.xml");
  });

  it("plays the round intro and shows a playback failure", async () => {
    installShell({ get_source_watcher_state: () => idle });
    vi.mocked(playSound).mockRejectedValueOnce(new Error("Could not load sound /se/round_intro.mp3: HTTP 404"));
    render(<DiagnosticsScreen />);
    await screen.findByText("IDLE");

    fireEvent.click(screen.getByTestId("play-sound-button"));

    expect((await screen.findByTestId("error-line")).textContent).toBe(
      "Could not load sound /se/round_intro.mp3: HTTP 404",
    );
    expect(playSound).toHaveBeenCalledWith("/se/round_intro.mp3", expect.any(Number));
  });
});

describe("outside the desktop window", () => {
  it("shows the unavailable notice, calls nothing and shows no error", async () => {
    render(<DiagnosticsScreen />);

    expect(screen.getByTestId("desktop-unavailable-notice")).toBeTruthy();
    for (const id of ["start-button", "stop-button", "refresh-button", "validate-button", "pick-folder-button"]) {
      expect((screen.getByTestId(id) as HTMLButtonElement).disabled).toBe(true);
    }
    expect(screen.getByTestId("play-sound-button").hasAttribute("disabled")).toBe(false);
    await act(async () => {});
    expect(screen.queryByTestId("error-line")).toBeNull();
  });

  it("reports the desktop-only text if a command is forced", async () => {
    render(<DiagnosticsScreen />);
    fireEvent.click(screen.getByTestId("debug-invalid-args"));
    expect((await screen.findByTestId("error-line")).textContent).toBe(DESKTOP_ONLY_TEXT);
  });
});
