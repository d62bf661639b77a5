import { X } from "lucide-react";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { cycleFocus, openModal, type ModalLayer } from "./modalStack";
import "./modal.css";

export type { ModalLayer } from "./modalStack";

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

// A modal dialog over the whole window, and while it is the top one the only part of the window
// that can be reached: focus moves into it when it opens (to the element marked
// `data-autofocus`, else to the first control), Tab and Shift+Tab cycle inside it, the layers
// below are inert, and focus returns to where it was when it closes.
export function Modal({ layer = "screen", label, onDismiss, className, testId, children }: ModalProps) {
  const backdrop = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const labelId = useId();

  useEffect(() => {
    const root = backdrop.current;
    const content = panel.current;
    if (root === null || content === null) return;
    return openModal({ layer, root, panel: content });
    // The layer of a mounted dialog does not change; a different layer is a different dialog.
  }, []);

  return (
    <div ref={backdrop} className={`modal-backdrop modal-layer-${layer}`} data-testid={testId}>
      <div
        ref={panel}
        className={`modal-panel${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelId}
        tabIndex={-1}
        onKeyDown={(event) => {
          if (event.key === "Escape" && onDismiss) {
            event.stopPropagation();
            onDismiss();
          } else if (event.key === "Tab" && !event.altKey && !event.ctrlKey && !event.metaKey) {
            if (panel.current !== null && cycleFocus(panel.current, event.shiftKey)) event.preventDefault();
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
