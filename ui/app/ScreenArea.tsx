import type { ReactNode } from "react";
import { ErrorBoundary } from "../base/components/ErrorBoundary";

export interface ScreenAreaProps {
  className: string;
  // The view shown: choosing another view from the rail tries a crashed screen's area afresh.
  view: string;
  backLabel: string;
  onBack: () => void;
  children: ReactNode;
}

// The part of the frame that holds the screen. A screen that crashes shows its fallback here,
// while the rail and the window-wide dialogs around it go on working.
export function ScreenArea({ className, view, backLabel, onBack, children }: ScreenAreaProps) {
  return (
    <main className={className}>
      <ErrorBoundary resetKey={view} backLabel={backLabel} onBack={onBack} testId="screen-error">
        {children}
      </ErrorBoundary>
    </main>
  );
}
