import type { BackgroundService } from "./services";

// What the desktop shell calls when the window is about to close (the close button, the session's
// end, SIGTERM): `settle()` stops the services in reverse start order, each once what it recorded
// is stored, and `unsettled()` names those still writing, for the shell to report when it stops
// waiting.
export interface PageClose {
  settle(): Promise<void>;
  unsettled(): string[];
}

declare global {
  interface Window {
    corvanaClose?: PageClose;
  }
}

export function pageClose(services: readonly BackgroundService[]): PageClose {
  const pending = new Set<string>();
  let settling: Promise<void> | null = null;
  const settleAll = async () => {
    const reversed = [...services].reverse();
    for (const service of reversed) pending.add(service.name);
    for (const service of reversed) {
      try {
        await service.stop();
      } catch (error) {
        // The service says its own failure; the ones after it must still settle.
        console.error(`Settling ${service.name} before the window closes failed`, error);
      }
      pending.delete(service.name);
    }
  };
  return {
    settle: () => (settling ??= settleAll()),
    unsettled: () => [...pending],
  };
}

// Offers the running services' close step to the shell; the returned function withdraws it.
export function installPageClose(services: readonly BackgroundService[]): () => void {
  if (typeof window === "undefined") return () => {};
  const close = pageClose(services);
  window.corvanaClose = close;
  return () => {
    if (window.corvanaClose === close) delete window.corvanaClose;
  };
}
