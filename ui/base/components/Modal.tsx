import { X } from "lucide-react";
import { useEffect, useId, useRef, type ReactNode } from "react";
import "./modal.css";

export type ModalLayer = "room-error" | "unresolved" | "setup" | "screen";

export interface ModalProps {
  // Which window-wide layer the dialog belongs to; the layers stack in this order, top first:
  // room error, unresolved result, setup overlay, then the screens' own dialogs.
  layer?: ModalLayer;
  // Text read out as the dialog's name; the visible heading is part of `children`.
  label: string;
  // Called on Escape. Dialogs that can only be left through their own buttons pass nothing.
  onDismiss?: () => void;
  className?: string;
  testId?: string;
  children: ReactNode;
}

// A modal dialog over the whole window. Focus moves into it when it opens: to the element
// marked `data-autofocus`, else to the first focusable element, and returns to where it was
// when it closes.
export function Modal({ layer = "screen", label, onDismiss, className, testId, children }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  const labelId = useId();

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = panel.current;
    const target =
      root?.querySelector<HTMLElement>("[data-autofocus]") ??
      root?.querySelector<HTMLElement>("button:not(:disabled), input:not(:disabled), select:not(:disabled)");
    target?.focus();
    return () => previous?.focus();
  }, []);

  return (
    <div className={`modal-backdrop modal-layer-${layer}`} data-testid={testId}>
      <div
        ref={panel}
        className={`modal-panel${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelId}
        onKeyDown={(event) => {
          if (event.key === "Escape" && onDismiss) {
            event.stopPropagation();
            onDismiss();
          }
        }}
      >
        <span id={labelId} hidden>
          {label}
        </span>
        {children}
      </div>
    </div>
  );
}

// A dialog's heading with the close button at its right.
export function DialogHeader({ children, titleClassName, onClose }: { children: ReactNode; titleClassName?: string; onClose: () => void }) {
  return (
    <header className="modal-header">
      <h2 className={`modal-title${titleClassName ? ` ${titleClassName}` : ""}`}>{children}</h2>
      <button type="button" className="modal-close" aria-label="閉じる" onClick={onClose}>
        <X size={16} aria-hidden />
      </button>
    </header>
  );
}
