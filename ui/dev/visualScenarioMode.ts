// The frame's visual scenario mode: a canned room shown without a server, marked on the document
// so that tools can tell when it is ready, and captured to a PNG file on request.
import { useCallback, useEffect, useRef, useState } from "react";
import type { UnresolvedDialogRecord } from "../capture/autoSubmit";
import type { RoomSessionStore } from "../arena/roomSessionStore";
import type { SettingsStore } from "../persistence/settingsStore";
import { hydrateMockScenario } from "./mockScenario";
import { findVisualScenario, VISUAL_SCENARIOS, type VisualScenario } from "./scenarios";
import { visualCapture } from "./visualCapture";

export const CAPTURE_ROOT_ID = "visual-capture-root";
export const DEFAULT_CAPTURE_FILE = "visual-scenario";
export const CAPTURE_TARGET_MISSING = "Capture target not found.";

export type CaptureFunction = (element: Element, fileName: string) => Promise<void>;

export interface VisualScenarioLaunch {
  scenarioId: string | null;
  autoCapture: boolean;
  captureDelayMs: number;
}

export interface VisualScenarioMode {
  requestedId: string;
  scenario: VisualScenario | null;
  // The unresolved-result dialog the scenario shows over its room, until it is answered.
  unresolvedDialog: UnresolvedDialogRecord | null;
  dismissUnresolvedDialog(): void;
  capture(): void;
  // "saved" after a capture was offered, else the failure's message; null before any capture.
  captureStatus: string | null;
}

export function captureFileName(scenario: VisualScenario | null, requestedId: string | null): string {
  return `${scenario?.id || requestedId || DEFAULT_CAPTURE_FILE}.png`;
}

declare global {
  interface Window {
    // The catalogue, for the tools that render every scenario (scenario mode only).
    __corvanaVisualScenarios?: Array<{ id: string; label: string }>;
  }
}

function fontsLoaded(): Promise<unknown> {
  const fonts = typeof document === "undefined" ? undefined : (document as Document & { fonts?: FontFaceSet }).fonts;
  return fonts ? fonts.ready : Promise.resolve();
}

export interface VisualScenarioEntry {
  requestedId: string;
  scenario: VisualScenario | null;
  unresolvedDialog: UnresolvedDialogRecord | null;
}

// Entering the mode, before the frame first draws so that its first view is already the room:
// the scenario's settings replace the held ones without being saved, and the session holds its
// canned room. Null without a scenario parameter.
export function enterVisualScenario(
  launch: VisualScenarioLaunch | undefined,
  settingsStore: Pick<SettingsStore, "replaceAll">,
  roomSession: Pick<RoomSessionStore, "holdOffline" | "log">,
  now: () => number = Date.now,
): VisualScenarioEntry | null {
  const requestedId = launch?.scenarioId ?? null;
  if (requestedId === null) return null;
  const scenario = findVisualScenario(requestedId);
  if (!scenario) return { requestedId, scenario: null, unresolvedDialog: null };
  const build = scenario.build(now());
  settingsStore.replaceAll(build.settings, { persist: false, statusMessage: `Loaded visual scenario: ${scenario.label}.` });
  hydrateMockScenario(roomSession, scenario.id, build.room);
  return { requestedId, scenario, unresolvedDialog: build.unresolvedDialog ?? null };
}

interface Dependencies {
  entry: VisualScenarioEntry | null;
  launch: VisualScenarioLaunch | undefined;
  // True while the room view is shown.
  roomShown: boolean;
  capture?: CaptureFunction;
}

// The mode while the frame shows it: the document's marks, the capture and its automatic run.
export function useVisualScenarioMode({ entry, launch, roomShown, capture = visualCapture }: Dependencies): VisualScenarioMode | null {
  const requestedId = entry?.requestedId ?? null;
  const scenario = entry?.scenario ?? null;
  const [unresolvedDialog, setUnresolvedDialog] = useState<UnresolvedDialogRecord | null>(entry?.unresolvedDialog ?? null);
  const [captureStatus, setCaptureStatus] = useState<string | null>(null);
  const autoCaptured = useRef(false);

  useEffect(() => {
    if (requestedId === null) return;
    const root = document.documentElement;
    window.__corvanaVisualScenarios = VISUAL_SCENARIOS.map(({ id, label }) => ({ id, label }));
    if (scenario) {
      root.dataset.visualScenario = scenario.id;
      root.dataset.visualReady = "true";
    } else {
      root.dataset.visualReady = "error";
    }
    return () => {
      delete root.dataset.visualScenario;
      delete root.dataset.visualReady;
      delete window.__corvanaVisualScenarios;
    };
  }, [requestedId, scenario]);

  const runCapture = useCallback(() => {
    const target = document.getElementById(CAPTURE_ROOT_ID);
    if (!target) {
      setCaptureStatus(CAPTURE_TARGET_MISSING);
      return;
    }
    capture(target, captureFileName(scenario, requestedId)).then(
      () => setCaptureStatus("saved"),
      (error: unknown) => setCaptureStatus(error instanceof Error ? error.message : String(error)),
    );
  }, [capture, scenario, requestedId]);

  const autoCapture = launch?.autoCapture ?? false;
  const delayMs = launch?.captureDelayMs ?? 500;
  useEffect(() => {
    if (!scenario || !autoCapture || !roomShown || autoCaptured.current) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    void fontsLoaded().then(() => {
      if (cancelled) return;
      timer = setTimeout(() => {
        if (cancelled) return;
        autoCaptured.current = true;
        runCapture();
      }, Math.max(0, delayMs));
    });
    // Leaving the room view before the delay is over cancels the capture.
    return () => {
      cancelled = true;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [scenario, autoCapture, roomShown, delayMs, runCapture]);

  if (requestedId === null) return null;
  return {
    requestedId,
    scenario,
    unresolvedDialog,
    dismissUnresolvedDialog: () => setUnresolvedDialog(null),
    capture: runCapture,
    captureStatus,
  };
}
