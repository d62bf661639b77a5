import type { GateLog, GateTimers } from "./startupUpdateGate";
import type { DownloadEvent, UpdateCheckOptions, UpdateHandle, UpdateService } from "./updateService";

// A clock the test moves by hand: timers fire only inside `advance`.
export class ManualTimers implements GateTimers {
  now = 0;
  private nextId = 1;
  private pending = new Map<number, { at: number; run: () => void }>();

  setTimeout = (run: () => void, ms: number): unknown => {
    const id = this.nextId++;
    this.pending.set(id, { at: this.now + ms, run });
    return id;
  };

  clearTimeout = (handle: unknown): void => {
    this.pending.delete(handle as number);
  };

  get pendingCount(): number {
    return this.pending.size;
  }

  advance(ms: number): void {
    const until = this.now + ms;
    for (;;) {
      const due = [...this.pending.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.pending.delete(due[0]);
      this.now = due[1].at;
      due[1].run();
    }
    this.now = until;
  }
}

export interface LogLine {
  level: "info" | "error";
  message: string;
  context?: Record<string, unknown>;
  error?: unknown;
}

export class RecordingLog implements GateLog {
  lines: LogLine[] = [];
  info = (message: string, context?: Record<string, unknown>) => {
    this.lines.push(context === undefined ? { level: "info", message } : { level: "info", message, context });
  };
  error = (message: string, context: Record<string, unknown>, error: unknown) => {
    this.lines.push({ level: "error", message, context, error });
  };
  messages(): string[] {
    return this.lines.map((line) => `${line.level}: ${line.message}`);
  }
}

// A promise the test settles when it wants to.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface ScriptedUpdate {
  currentVersion?: string;
  version?: string;
  events?: DownloadEvent[];
  downloadError?: unknown;
  installError?: unknown;
  closeError?: unknown;
}

// The shell's update service as the gate sees it, answering from a script and recording calls.
// The real service is a native part of the shell, exercised by the desktop end-to-end suite.
export class ScriptedUpdateService implements UpdateService {
  checks: UpdateCheckOptions[] = [];
  calls: string[] = [];

  constructor(private readonly answer: ScriptedUpdate | null | { checkError: unknown }) {}

  async check(options: UpdateCheckOptions): Promise<UpdateHandle | null> {
    this.checks.push(options);
    this.calls.push("check");
    const answer = this.answer;
    if (answer === null) return null;
    if ("checkError" in answer) throw answer.checkError;
    const calls = this.calls;
    return {
      currentVersion: answer.currentVersion ?? "1.0.0",
      version: answer.version ?? "1.1.0",
      async download(onEvent) {
        calls.push("download");
        for (const event of answer.events ?? []) onEvent(event);
        if (answer.downloadError !== undefined) throw answer.downloadError;
      },
      async install() {
        calls.push("install");
        if (answer.installError !== undefined) throw answer.installError;
      },
      async close() {
        calls.push("close");
        if (answer.closeError !== undefined) throw answer.closeError;
      },
    };
  }
}
