import { TriangleAlert } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import "./errorBoundary.css";

export const SCREEN_ERROR_TITLE = "This view stopped working";
export const SCREEN_ERROR_TEXT = "An unexpected error stopped this view. The rest of the window still works.";
export const TRY_AGAIN_LABEL = "Try again";

export interface ErrorBoundaryProps {
  children: ReactNode;
  // The way back the fallback offers ("Back to lobby", say) and what it does; the boundary tries
  // its children again afterwards.
  backLabel: string;
  onBack: () => void;
  // A change of this value (the view shown, say) also tries the children again.
  resetKey?: unknown;
  // Where a caught error is reported; the console by default.
  onError?: (error: unknown, componentStack: string) => void;
  testId?: string;
}

interface ErrorBoundaryState {
  error: unknown;
  failed: boolean;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Keeps one part of the window from blanking all of it: when a child throws while rendering,
// this part shows what happened and a way back, and everything outside it goes on working. The
// player sees the error's message, never its stack; the stack goes to the report.
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const report = this.props.onError ?? ((caught, stack) => console.error("View crashed", caught, stack));
    report(error, info.componentStack ?? "");
  }

  override componentDidUpdate(previous: ErrorBoundaryProps): void {
    if (this.state.failed && !Object.is(previous.resetKey, this.props.resetKey)) this.retry();
  }

  private retry = (): void => {
    this.setState({ error: null, failed: false });
  };

  private back = (): void => {
    this.props.onBack();
    this.retry();
  };

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <section className="error-boundary" role="alert" data-testid={this.props.testId}>
        <TriangleAlert size={28} aria-hidden className="error-boundary-icon" />
        <p className="error-boundary-eyebrow">Unexpected Error</p>
        <h2 className="error-boundary-title">{SCREEN_ERROR_TITLE}</h2>
        <p>{SCREEN_ERROR_TEXT}</p>
        <p className="error-boundary-detail">{messageOf(this.state.error)}</p>
        <div className="error-boundary-actions">
          <button type="button" onClick={this.retry}>
            {TRY_AGAIN_LABEL}
          </button>
          <button type="button" className="primary" onClick={this.back}>
            {this.props.backLabel}
          </button>
        </div>
      </section>
    );
  }
}
