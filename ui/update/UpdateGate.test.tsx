import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FALLBACK_START_DELAY_MS, StartupUpdateGate } from "./startupUpdateGate";
import { ManualTimers, RecordingLog, ScriptedUpdateService, deferred } from "./gateTestKit";
import { UpdateGate } from "./UpdateGate";
import { UpdateGateScreen } from "./UpdateGateScreen";
import { firstScreenMarkup } from "./firstScreen";
import { renderIntoRoot } from "./firstScreenTakeover";
import { EMPTY_PROGRESS, INITIAL_UPDATE_GATE_STATE, type UpdateGateState } from "./updateGateState";
import type { UpdateHandle } from "./updateService";

const MB = 1024 * 1024;

function screenOf(state: Partial<UpdateGateState>, onInstall = () => {}) {
  render(<UpdateGateScreen state={{ ...INITIAL_UPDATE_GATE_STATE, ...state }} onInstall={onInstall} />);
  const text = (id: string) => screen.queryByTestId(id)?.textContent ?? null;
  return {
    title: text("update-gate-title"),
    status: text("update-gate-status"),
    body: [...screen.getByTestId("update-gate-body").querySelectorAll("p")].map((p) => p.textContent),
    button: text("update-gate-install"),
    note: text("update-gate-note"),
    warning: document.querySelector(".update-gate-icon-warning") !== null,
  };
}

const NOTE = "アプリ本体はまだ起動していません";

describe("UpdateGateScreen", () => {
  it.each([
    {
      name: "idle",
      state: {},
      title: "起動しています",
      status: "更新を確認しています...",
      body: ["起動前の準備を進めています。"],
    },
    {
      name: "checking",
      state: { phase: "checking" },
      title: "起動しています",
      status: "更新を確認しています...",
      body: ["起動前の準備を進めています。"],
    },
    {
      name: "update-available",
      state: { phase: "update-available", currentVersion: "1.0.0", nextVersion: "1.1.0" },
      title: "更新が必要です",
      status: "最新の更新が見つかりました。",
      body: ["最新のバージョンがあります。", "更新中はアプリを操作できません。", "更新後に再起動します。"],
      button: "更新する",
    },
    {
      name: "downloading",
      state: { phase: "downloading" },
      title: "更新しています",
      status: "更新をダウンロードしています...",
      body: ["更新中はアプリを操作できません。"],
    },
    {
      name: "installing",
      state: { phase: "installing" },
      title: "更新しています",
      status: "更新を適用しています...",
      body: ["更新中はアプリを操作できません。", "更新後に再起動します。"],
    },
    {
      name: "failed check",
      state: { phase: "failed", failure: { stage: "check", message: "更新の確認に失敗しました", detail: "x" } },
      title: "起動しています",
      status: "起動前の準備を進めています...",
      body: ["現在のバージョンで起動します。"],
    },
    {
      name: "failed download",
      state: { phase: "failed", failure: { stage: "download", message: "更新のダウンロードに失敗しました", detail: "x" } },
      title: "更新に失敗しました",
      status: "更新のダウンロードに失敗しました",
      body: ["現在のバージョンで起動します。"],
      warning: true,
    },
    {
      name: "failed install without a message",
      state: { phase: "failed", failure: { stage: "install", message: "", detail: "x" } },
      title: "更新に失敗しました",
      status: "更新の確認に失敗しました",
      body: ["現在のバージョンで起動します。"],
      warning: true,
    },
  ] as const)("$name", (c) => {
    const shown = screenOf(c.state as Partial<UpdateGateState>);
    expect(shown).toEqual({
      title: c.title,
      status: c.status,
      body: c.body,
      button: "button" in c ? c.button : null,
      note: "button" in c ? null : NOTE,
      warning: "warning" in c,
    });
  });

  it.each([
    { name: "no versions", state: {}, versions: null },
    { name: "only the current version", state: { currentVersion: "1.0.0" }, versions: ["1.0.0", "--"] },
    { name: "both", state: { currentVersion: "1.0.0", nextVersion: "2.0.0" }, versions: ["1.0.0", "2.0.0"] },
  ])("version box: $name", ({ state, versions }) => {
    screenOf(state);
    if (versions === null) {
      expect(screen.queryByTestId("update-gate-versions")).toBeNull();
    } else {
      expect([screen.getByTestId("update-gate-current").textContent, screen.getByTestId("update-gate-next").textContent]).toEqual(versions);
    }
  });

  it.each([
    {
      name: "halfway through 150 MB",
      state: { phase: "downloading", progress: { event: "Progress", downloadedBytes: 75.3 * MB, totalBytes: 150 * MB, percent: 50 } },
      event: "Progress", sizes: "75.3 MB / 150 MB", percent: "50%", width: "50%", pulsing: false,
    },
    {
      name: "without a length",
      state: { phase: "downloading", progress: { event: "Progress", downloadedBytes: 2048, totalBytes: null, percent: null } },
      event: "Progress", sizes: "2.0 KB", percent: "Streaming", width: "30%", pulsing: true,
    },
    {
      name: "just started",
      state: { phase: "downloading", progress: { event: null, downloadedBytes: 0, totalBytes: null, percent: 0 } },
      event: "Started", sizes: "0 B", percent: "0%", width: "8%", pulsing: false,
    },
    {
      name: "installing after a download of unknown size",
      state: { phase: "installing", progress: { event: "Finished", downloadedBytes: 10, totalBytes: null, percent: null } },
      event: "Finished", sizes: "10 B", percent: "Installing", width: "100%", pulsing: true,
    },
  ] as const)("progress box: $name", (c) => {
    screenOf(c.state as Partial<UpdateGateState>);
    const bar = screen.getByTestId("update-gate-bar");
    expect({
      event: screen.getByTestId("update-gate-event").textContent,
      sizes: screen.getByTestId("update-gate-sizes").textContent,
      percent: screen.getByTestId("update-gate-percent").textContent,
      width: bar.style.width,
      pulsing: bar.classList.contains("update-gate-pulse"),
    }).toEqual({ event: c.event, sizes: c.sizes, percent: c.percent, width: c.width, pulsing: c.pulsing });
  });

  it.each(["idle", "checking", "update-available", "failed"] as const)("no progress box while %s", (phase) => {
    screenOf({ phase, progress: EMPTY_PROGRESS });
    expect(screen.queryByTestId("update-gate-progress")).toBeNull();
  });
});

describe("UpdateGate", () => {
  function renderGate(service: ConstructorParameters<typeof ScriptedUpdateService>[0]) {
    const timers = new ManualTimers();
    const updates = new ScriptedUpdateService(service);
    const gate = new StartupUpdateGate({ service: updates, target: "t", timeoutMs: 5, timers, log: new RecordingLog() });
    let frames = 0;
    render(
      <UpdateGate gate={gate}>
        {() => {
          frames += 1;
          return <div data-testid="frame">frame</div>;
        }}
      </UpdateGate>,
    );
    return { gate, timers, updates, framesRendered: () => frames };
  }

  it("starts the run itself and shows the frame once nothing newer exists", async () => {
    const { updates } = renderGate(null);
    expect(await screen.findByTestId("frame")).toBeTruthy();
    expect(screen.queryByTestId("update-gate")).toBeNull();
    expect(updates.calls).toEqual(["check"]);
  });

  it("can start the check only after two animation frames", async () => {
    const updates = new ScriptedUpdateService(null);
    const gate = new StartupUpdateGate({ service: updates, target: "t", timeoutMs: 5, timers: new ManualTimers(), log: new RecordingLog() });
    const frames: FrameRequestCallback[] = [];
    const requestFrame = vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    try {
      render(<UpdateGate gate={gate} startAfterFirstPaint>{() => <div data-testid="frame" />}</UpdateGate>);
      expect(updates.calls).toEqual([]);
      act(() => frames.shift()?.(0));
      expect(updates.calls).toEqual([]);
      act(() => frames.shift()?.(16));
      expect(await screen.findByTestId("frame")).toBeTruthy();
      expect(updates.calls).toEqual(["check"]);
    } finally {
      requestFrame.mockRestore();
    }
  });

  it("keeps the frame away through a failed check until the fallback, with the start-up look", async () => {
    const { timers, framesRendered } = renderGate({ checkError: new Error("no update endpoint is configured.") });
    await act(async () => {});
    expect(screen.getByTestId("update-gate").dataset.phase).toBe("failed");
    expect(screen.getByTestId("update-gate-status").textContent).toBe("起動前の準備を進めています...");
    expect(framesRendered()).toBe(0);
    act(() => timers.advance(FALLBACK_START_DELAY_MS));
    expect(screen.getByTestId("frame")).toBeTruthy();
  });

  it("runs one download however often 更新する is pressed, and shows the frame when installed", async () => {
    const { gate, updates } = renderGate({ version: "1.1.0" });
    const button = await screen.findByRole("button", { name: "更新する" });
    const handle = (gate as unknown as { pendingUpdate: UpdateHandle }).pendingUpdate;
    const download = deferred<void>();
    const original = handle.download.bind(handle);
    handle.download = async (onEvent) => {
      await original(onEvent);
      await download.promise;
    };
    fireEvent.click(button);
    fireEvent.click(button);
    await act(async () => {});
    expect(screen.getByTestId("update-gate").dataset.phase).toBe("downloading");
    expect(screen.queryByRole("button", { name: "更新する" })).toBeNull();
    await act(async () => download.resolve());
    expect(await screen.findByTestId("frame")).toBeTruthy();
    expect(updates.calls).toEqual(["check", "download", "install"]);
  });
});

describe("the entry page's first screen", () => {
  it("is the gate's start-up screen, and the gate drawn over it replaces it", async () => {
    const container = document.createElement("div");
    container.innerHTML = firstScreenMarkup();
    document.body.append(container);
    try {
      expect(container.querySelector('[data-testid="update-gate-title"]')?.textContent).toBe("起動しています");
      expect(container.querySelector('[data-testid="update-gate-status"]')?.textContent).toBe("更新を確認しています...");
      const gate = new StartupUpdateGate({ service: new ScriptedUpdateService({ version: "2.0.0" }), target: "t", timeoutMs: 5, timers: new ManualTimers(), log: new RecordingLog() });
      render(<UpdateGate gate={gate}>{() => <div />}</UpdateGate>, { container });
      await screen.findByRole("button", { name: "更新する" });
      expect(container.querySelectorAll('[data-testid="update-gate"]')).toHaveLength(1);
    } finally {
      container.remove();
    }
  });
});

describe("renderIntoRoot", () => {
  function pageWithFirstScreen() {
    const root = document.createElement("div");
    root.innerHTML = firstScreenMarkup();
    document.body.append(root);
    return root;
  }

  it("adopts the built first screen's nodes without a mismatch, then the gate runs as usual", async () => {
    const root = pageWithFirstScreen();
    const title = root.querySelector('[data-testid="update-gate-title"]');
    const errors: unknown[] = [];
    const gate = new StartupUpdateGate({ service: new ScriptedUpdateService({ version: "2.0.0" }), target: "t", timeoutMs: 5, timers: new ManualTimers(), log: new RecordingLog() });
    const mounted = renderIntoRoot(root, <UpdateGate gate={gate}>{() => <div />}</UpdateGate>, {
      adoptFirstScreen: true,
      onRecoverableError: (error) => errors.push(error),
    });
    try {
      await act(async () => {});
      expect(errors).toEqual([]);
      await screen.findByRole("button", { name: "更新する" });
      // The title element is the one the page came with: React adopted it rather than drawing anew.
      expect(root.querySelector('[data-testid="update-gate-title"]')).toBe(title);
      expect(root.querySelectorAll('[data-testid="update-gate"]')).toHaveLength(1);
    } finally {
      act(() => mounted.unmount());
      root.remove();
    }
  });

  it.each([
    { name: "a page that is not to be adopted", adopt: false, markup: true },
    { name: "an empty root (the development server's page)", adopt: true, markup: false },
  ])("replaces the root's content for $name", ({ adopt, markup }) => {
    const root = markup ? pageWithFirstScreen() : document.body.appendChild(document.createElement("div"));
    const mounted = renderIntoRoot(root, <p data-testid="other">other page</p>, { adoptFirstScreen: adopt });
    try {
      expect(root.innerHTML).toBe('<p data-testid="other">other page</p>');
    } finally {
      act(() => mounted.unmount());
      root.remove();
    }
  });
});
