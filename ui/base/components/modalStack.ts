// The open modal dialogs of the window, and what being modal means for the rest of it: only the
// top dialog can be reached. Everything outside its branch of the document is made inert, and
// focus that still lands outside (an element added after the dialog opened, a script's focus())
// is sent back in. Dialogs stack by layer first and by opening order second, so a screen's
// dialog that opens under a window-wide one stays below it.

export type ModalLayer = "room-error" | "unresolved" | "setup" | "screen";

const LAYER_RANK: Record<ModalLayer, number> = { screen: 0, setup: 1, unresolved: 2, "room-error": 3 };

const FOCUSABLE = [
  "a[href]",
  "button:not(:disabled)",
  "input:not(:disabled):not([type='hidden'])",
  "select:not(:disabled)",
  "textarea:not(:disabled)",
  "[tabindex]:not([tabindex='-1'])",
  "[contenteditable='true']",
].join(", ");

export interface ModalEntry {
  readonly layer: ModalLayer;
  // The dialog's outermost element (the backdrop) and the panel that holds its controls.
  readonly root: HTMLElement;
  readonly panel: HTMLElement;
}

interface Registered extends ModalEntry {
  readonly order: number;
  // Where focus was before the dialog took it; it goes back there on close.
  opener: HTMLElement | null;
}

let entries: Registered[] = [];
let opened = 0;
// Elements this module made inert, and only those: inert set by anybody else is left alone.
let madeInert: HTMLElement[] = [];

export function focusableIn(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.closest("[hidden]") === null);
}

// The element marked `data-autofocus`, else the first control, else the panel itself.
function focusInitial(panel: HTMLElement): void {
  const marked = panel.querySelector<HTMLElement>("[data-autofocus]");
  const target = marked ?? focusableIn(panel)[0] ?? panel;
  target.focus();
}

function topEntry(): Registered | undefined {
  let top: Registered | undefined;
  for (const entry of entries) {
    if (
      top === undefined ||
      LAYER_RANK[entry.layer] > LAYER_RANK[top.layer] ||
      (LAYER_RANK[entry.layer] === LAYER_RANK[top.layer] && entry.order > top.order)
    ) {
      top = entry;
    }
  }
  return top;
}

export function isTopModal(panel: HTMLElement): boolean {
  return topEntry()?.panel === panel;
}

function releaseInert(): void {
  for (const element of madeInert) element.removeAttribute("inert");
  madeInert = [];
}

// Every sibling of the top dialog and of each of its ancestors up to the body becomes inert.
function applyInert(): void {
  releaseInert();
  const top = topEntry();
  if (top === undefined) return;
  let node: HTMLElement = top.root;
  while (node !== document.body && node.parentElement !== null) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.hasAttribute("inert")) continue;
      sibling.setAttribute("inert", "");
      madeInert.push(sibling);
    }
    node = node.parentElement;
  }
}

function keepFocusInside(event: FocusEvent): void {
  const top = topEntry();
  const target = event.target;
  if (top === undefined || !(target instanceof Node) || top.root.contains(target)) return;
  focusInitial(top.panel);
}

export function openModal(entry: ModalEntry): () => void {
  const registered: Registered = {
    ...entry,
    order: (opened += 1),
    opener: document.activeElement instanceof HTMLElement ? document.activeElement : null,
  };
  if (entries.length === 0) document.addEventListener("focusin", keepFocusInside);
  entries = [...entries, registered];
  applyInert();
  // A dialog that opens below another one waits for its turn; it takes focus only on top.
  if (topEntry() === registered) focusInitial(registered.panel);

  return () => {
    const wasTop = topEntry() === registered;
    entries = entries.filter((candidate) => candidate !== registered);
    applyInert();
    if (entries.length === 0) document.removeEventListener("focusin", keepFocusInside);
    if (!wasTop) return;
    const next = topEntry();
    const opener = registered.opener;
    if (opener !== null && opener.isConnected && (next === undefined || next.root.contains(opener))) opener.focus();
    else if (next !== undefined) focusInitial(next.panel);
  };
}

// Tab and Shift+Tab cycle through the top dialog's controls. True when the key was handled.
export function cycleFocus(panel: HTMLElement, backwards: boolean): boolean {
  if (!isTopModal(panel)) return false;
  const items = focusableIn(panel);
  const first = items[0];
  const last = items[items.length - 1];
  if (first === undefined || last === undefined) {
    panel.focus();
    return true;
  }
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && items.includes(active);
  if (backwards && (!inside || active === first)) {
    last.focus();
    return true;
  }
  if (!backwards && (!inside || active === last)) {
    first.focus();
    return true;
  }
  return false;
}
