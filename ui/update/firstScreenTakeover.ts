import type { ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot, hydrateRoot, type Root, type RootOptions } from "react-dom/client";

// Puts `element` into the page's root. When the root holds the gate's first screen as the build
// drew it, and `element` starts on that same screen, React adopts the existing nodes instead of
// drawing them again; anything else replaces the root's content.
export function renderIntoRoot(
  root: HTMLElement,
  element: ReactNode,
  { adoptFirstScreen, onRecoverableError }: { adoptFirstScreen: boolean; onRecoverableError?: RootOptions["onRecoverableError"] },
): Root {
  if (adoptFirstScreen && root.firstElementChild?.matches('[data-testid="update-gate"][data-phase="idle"]')) {
    return hydrateRoot(root, element, onRecoverableError ? { onRecoverableError } : undefined);
  }
  root.replaceChildren();
  const created = createRoot(root, onRecoverableError ? { onRecoverableError } : undefined);
  flushSync(() => created.render(element));
  return created;
}
