import { afterEach, describe, expect, it, vi } from "vitest";
import { BACKEND_EVENT_TYPE } from "../capture/backend";
import { parseLaunchConfig } from "../persistence/launchConfig";
import { DIAGNOSTIC_EVENT_LIMIT, installDiagnosticsHook } from "./diagnosticsHook";

const DIAGNOSTICS = parseLaunchConfig("?diagnostics=1");

// Stand-in for the shell's message handler (the real one lives only in the native window).
function installShell() {
  const post = vi.fn(async (message: unknown) => ({ echoed: message }));
  window.webkit = { messageHandlers: { corvana: { postMessage: post as never } } };
  return post;
}

function emit(event: string, payload: unknown) {
  window.dispatchEvent(new CustomEvent(BACKEND_EVENT_TYPE, { detail: { event, payload } }));
}

let remove: (() => void) | undefined;
afterEach(() => {
  remove?.();
  remove = undefined;
  delete window.webkit;
});

describe("window.__corvanaDiagnostics", () => {
  it("is not installed outside the desktop window", () => {
    remove = installDiagnosticsHook(DIAGNOSTICS);
    expect(window.__corvanaDiagnostics).toBeUndefined();
  });

  it.each([
    ["", false],
    ["?diagnostics=0&debugUi=no", false],
    ["?instance=x&name=DJ", false],
    ["?diagnostics=1", true],
    ["?debugUi=1", true],
    ["?debugUi=true&diagnostics=1", true],
  ])("in the desktop window with %j: installed %s", (query, installed) => {
    const post = installShell();
    remove = installDiagnosticsHook(parseLaunchConfig(query));
    expect(window.__corvanaDiagnostics !== undefined).toBe(installed);
    // Nothing is listened to or sent without the hook.
    emit("tick", 1);
    expect(window.__corvanaDiagnostics?.events.length ?? 0).toBe(installed ? 1 : 0);
    expect(post).not.toHaveBeenCalled();
  });

  it("exposes invoke and records every backend event in order", async () => {
    installShell();
    remove = installDiagnosticsHook(DIAGNOSTICS);
    const hook = window.__corvanaDiagnostics!;

    await expect(hook.invoke("get_source_watcher_state")).resolves.toEqual({
      echoed: { command: "get_source_watcher_state", args: {} },
    });
    emit("source-watcher://event", { kind: "STARTED" });
    emit("source-watcher://event", { kind: "FILE_CHANGED" });
    emit("room://event", { kind: "JOINED" });

    expect(hook.events.map(({ event, payload }) => [event, payload])).toEqual([
      ["source-watcher://event", { kind: "STARTED" }],
      ["source-watcher://event", { kind: "FILE_CHANGED" }],
      ["room://event", { kind: "JOINED" }],
    ]);
    expect(hook.events.every((e) => typeof e.receivedAtMs === "number")).toBe(true);
  });

  it("drops the oldest events past its limit", () => {
    installShell();
    remove = installDiagnosticsHook(DIAGNOSTICS);

    for (let i = 0; i < DIAGNOSTIC_EVENT_LIMIT + 3; i++) emit("tick", i);

    const payloads = window.__corvanaDiagnostics!.events.map((e) => e.payload);
    expect(payloads).toHaveLength(DIAGNOSTIC_EVENT_LIMIT);
    expect(payloads[0]).toBe(3);
    expect(payloads.at(-1)).toBe(DIAGNOSTIC_EVENT_LIMIT + 2);
  });

  it("stops recording and disappears when removed", () => {
    installShell();
    remove = installDiagnosticsHook(DIAGNOSTICS);
    const hook = window.__corvanaDiagnostics!;
    remove();
    remove = undefined;

    emit("tick", 1);
    expect(window.__corvanaDiagnostics).toBeUndefined();
    expect(hook.events).toEqual([]);
  });
});
