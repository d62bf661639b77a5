import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { Modal, type ModalLayer } from "./Modal";

interface DialogSpec {
  layer: ModalLayer;
  name: string;
  // Labels of the dialog's buttons; a label ending in "!" is a disabled button.
  buttons: string[];
}

// A window with a rail, an opener and the dialogs that are open, as the frame lays them out:
// the dialogs are siblings of the rail and the content.
function Window({ dialogs }: { dialogs: DialogSpec[] }) {
  return (
    <div>
      <nav aria-label="Main">
        <button type="button">Lobby</button>
        <button type="button">Settings</button>
      </nav>
      <main>
        <button type="button">Open</button>
      </main>
      {dialogs.map((dialog) => (
        <Modal key={dialog.name} layer={dialog.layer} label={dialog.name}>
          {dialog.buttons.map((label) => (
            <button key={label} type="button" disabled={label.endsWith("!")}>
              {label}
            </button>
          ))}
        </Modal>
      ))}
    </div>
  );
}

const focused = () => (document.activeElement as HTMLElement | null)?.textContent ?? null;
// fireEvent answers false when a handler took the key from the browser.
const tab = (shift = false) => fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: shift });

function openedFrom(opener: string, dialogs: DialogSpec[]) {
  const view = render(<Window dialogs={[]} />);
  screen.getByRole("button", { name: opener }).focus();
  view.rerender(<Window dialogs={dialogs} />);
  return view;
}

const EDIT: DialogSpec = { layer: "screen", name: "Edit", buttons: ["First", "Middle", "Last", "Off!"] };

describe("Modal focus", () => {
  it("moves focus in, cycles Tab and Shift+Tab inside, and gives focus back on close", () => {
    const view = openedFrom("Open", [EDIT]);
    expect(focused()).toBe("First");

    expect(tab()).toBe(true);
    screen.getByRole("button", { name: "Last" }).focus();
    // The disabled button after Last is no stop: Tab wraps to the first control.
    expect(tab()).toBe(false);
    expect(focused()).toBe("First");
    expect(tab(true)).toBe(false);
    expect(focused()).toBe("Last");

    view.rerender(<Window dialogs={[]} />);
    expect(focused()).toBe("Open");
  });

  it("makes the layer below inert and sends focus that lands there back into the dialog", () => {
    const view = openedFrom("Open", [EDIT]);
    const rail = screen.getByRole("navigation", { name: "Main", hidden: true });
    expect(rail.closest("[inert]")).not.toBeNull();
    expect(screen.getByText("Open").closest("[inert]")).not.toBeNull();
    expect(screen.getByRole("dialog", { name: "Edit" }).closest("[inert]")).toBeNull();

    screen.getByText("Settings").focus();
    expect(focused()).toBe("First");

    view.rerender(<Window dialogs={[]} />);
    expect(document.querySelector("[inert]")).toBeNull();
    screen.getByText("Settings").focus();
    expect(focused()).toBe("Settings");
  });

  it("keeps a window-wide dialog on top of a screen's dialog that opens later", () => {
    const setup: DialogSpec = { layer: "setup", name: "Setup", buttons: ["OK"] };
    const view = openedFrom("Open", [setup]);
    expect(focused()).toBe("OK");

    view.rerender(<Window dialogs={[setup, EDIT]} />);
    expect(focused()).toBe("OK");
    expect(screen.getByText("First").closest("[inert]")).not.toBeNull();
    // A single control: Tab stays on it.
    expect(tab()).toBe(false);
    expect(focused()).toBe("OK");

    // The screen's dialog gets its turn when the one above closes.
    view.rerender(<Window dialogs={[EDIT]} />);
    expect(focused()).toBe("First");
    expect(screen.getByText("First").closest("[inert]")).toBeNull();
  });

  it("gives focus back to the dialog below when the one on top closes", () => {
    const roomError: DialogSpec = { layer: "room-error", name: "Room error", buttons: ["OK"] };
    const view = openedFrom("Open", [EDIT]);
    screen.getByText("Middle").focus();
    view.rerender(<Window dialogs={[EDIT, roomError]} />);
    expect(focused()).toBe("OK");
    expect(screen.getByText("Middle").closest("[inert]")).not.toBeNull();

    view.rerender(<Window dialogs={[EDIT]} />);
    expect(focused()).toBe("Middle");
  });

  it("holds focus on the panel of a dialog without controls", () => {
    function Bare() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <button type="button" onClick={() => setOpen(false)}>
            Behind
          </button>
          {open ? (
            <Modal label="Notice">
              <p>Saving…</p>
            </Modal>
          ) : null}
        </>
      );
    }
    render(<Bare />);
    const panel = screen.getByRole("dialog", { name: "Notice" });
    expect(document.activeElement).toBe(panel);
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(panel);
    act(() => screen.getByText("Behind", { ignore: false }).focus());
    expect(document.activeElement).toBe(panel);
  });
});
