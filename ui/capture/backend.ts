// The page side of the native bridge.
//
// Commands: the desktop shell installs a WebKit script message handler named "corvana". Posting
// { command, args } to it returns a Promise that resolves with the command's JSON result or
// rejects with the command's error text.
//
// Failures: `invoke` rejects with a `BackendError` whose `message` is exactly the shell's text
// (no prefix, no rewording), so callers show `error.message` as is. An Error rather than a bare
// string keeps backend failures apart from programming faults and carries a stack in the
// developer tools; `errorText` turns any rejection into the text to show.
//
// Events: the shell dispatches a "corvana:event" CustomEvent on window with
// detail { event: name, payload } for every backend event.
//
// Outside the desktop window (a plain browser during development) `invoke` rejects with
// `DESKTOP_ONLY_TEXT` and `listen` subscribes to nothing.

export const DESKTOP_ONLY_TEXT = "Backend commands are only available in the desktop app.";
export const BACKEND_EVENT_TYPE = "corvana:event";

interface CommandMessage {
  command: string;
  args: Record<string, unknown>;
}

interface CorvanaMessageHandler {
  postMessage(message: CommandMessage): Promise<unknown>;
}

interface BackendEventDetail {
  event: string;
  payload: unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { corvana?: CorvanaMessageHandler } };
  }
}

export class BackendError extends Error {
  constructor(text: string) {
    super(text);
    this.name = "BackendError";
  }
}

// The text to show for any rejection: an Error's message, a string as is, anything else as String().
// Error-like objects from another realm (DOMException in some engines) count as Errors.
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "object" && reason !== null && typeof (reason as Error).message === "string") {
    return (reason as Error).message;
  }
  if (typeof reason === "string") return reason;
  return String(reason);
}

function messageHandler(): CorvanaMessageHandler | undefined {
  if (typeof window === "undefined") return undefined;
  return window.webkit?.messageHandlers?.corvana;
}

// Looked up on every call: the shell injects the handler before page scripts run, and tests
// install and remove it between cases.
export function isDesktopShell(): boolean {
  return messageHandler() !== undefined;
}

export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const handler = messageHandler();
  if (!handler) throw new BackendError(DESKTOP_ONLY_TEXT);
  try {
    // Awaited inside the try so that a synchronous throw from postMessage (e.g. arguments that
    // cannot be cloned) rejects like any other failure.
    return (await handler.postMessage({ command, args: args ?? {} })) as T;
  } catch (reason) {
    throw new BackendError(errorText(reason));
  }
}

function isBackendEventDetail(detail: unknown): detail is BackendEventDetail {
  return (
    typeof detail === "object" &&
    detail !== null &&
    typeof (detail as { event?: unknown }).event === "string"
  );
}

// Every backend event, whatever its name. Returns an unsubscribe that may be called more than once.
export function listenAll(handler: (event: string, payload: unknown) => void): () => void {
  if (!isDesktopShell()) return () => {};
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<unknown>).detail;
    if (isBackendEventDetail(detail)) handler(detail.event, detail.payload);
  };
  window.addEventListener(BACKEND_EVENT_TYPE, onEvent);
  return () => window.removeEventListener(BACKEND_EVENT_TYPE, onEvent);
}

// The backend events named `name`. Returns an unsubscribe that may be called more than once.
export function listen<T>(name: string, handler: (payload: T) => void): () => void {
  return listenAll((event, payload) => {
    if (event === name) handler(payload as T);
  });
}
