// The page side of the native bridge.
//
// Commands, in the Linux window (WebKitGTK): the shell installs a script message handler named
// "corvana". Posting { command, args } to it returns a Promise that resolves with the command's
// JSON result or rejects with the command's error text.
//
// In the Windows window (WebView2) messages have no reply: the page posts { id, command, args }
// through `chrome.webview.postMessage`, and the shell answers with a web message
// { kind: "reply", id, ok: true, value } or { kind: "reply", id, ok: false, error }, matched here
// by id. Events come as web messages { kind: "event", event, payload }, which are dispatched as
// the "corvana:event" CustomEvent below, so both windows deliver events the same way.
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

interface WebView2Message {
  data: unknown;
}

// The part of WebView2's `window.chrome.webview` the bridge uses.
export interface WebView2Channel {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (message: WebView2Message) => void): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { corvana?: CorvanaMessageHandler } };
    chrome?: { webview?: WebView2Channel };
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

// WebView2's calls waiting for their reply, by id.
const pendingReplies = new Map<number, { resolve(value: unknown): void; reject(error: BackendError): void }>();
let nextCallId = 1;
// The channel the reply listener was added to; a new channel object (tests) gets its own.
let listenedChannel: WebView2Channel | undefined;

function onWebView2Message(message: WebView2Message) {
  const data = message.data as Record<string, unknown> | null;
  if (typeof data !== "object" || data === null) return;
  if (data.kind === "reply" && typeof data.id === "number") {
    const pending = pendingReplies.get(data.id);
    if (!pending) return;
    pendingReplies.delete(data.id);
    if (data.ok === true) pending.resolve(data.value);
    else pending.reject(new BackendError(typeof data.error === "string" ? data.error : errorText(data.error)));
  } else if (data.kind === "event" && typeof data.event === "string") {
    window.dispatchEvent(new CustomEvent(BACKEND_EVENT_TYPE, { detail: { event: data.event, payload: data.payload } }));
  }
}

function webView2Channel(): WebView2Channel | undefined {
  const channel = window.chrome?.webview;
  if (channel && channel !== listenedChannel) {
    channel.addEventListener("message", onWebView2Message);
    listenedChannel = channel;
  }
  return channel;
}

// WebKit's handler already answers calls; WebView2's channel answers through the reply messages.
function messageHandler(): CorvanaMessageHandler | undefined {
  if (typeof window === "undefined") return undefined;
  const webkit = window.webkit?.messageHandlers?.corvana;
  if (webkit) return webkit;
  const channel = webView2Channel();
  if (!channel) return undefined;
  return {
    postMessage(message: CommandMessage) {
      const id = nextCallId++;
      return new Promise((resolve, reject) => {
        pendingReplies.set(id, { resolve, reject });
        try {
          channel.postMessage({ id, ...message });
        } catch (reason) {
          pendingReplies.delete(id);
          reject(reason);
        }
      });
    },
  };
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
