import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary, SCREEN_ERROR_TITLE } from "./ErrorBoundary";

let broken: boolean;

function Fragile() {
  if (broken) throw new TypeError("Cannot read properties of null (reading 'players')");
  return <p>Screen content</p>;
}

function Window({ view, onBack = () => {}, onError = () => {} }: { view: string; onBack?: () => void; onError?: () => void }) {
  return (
    <div>
      <nav aria-label="Main">
        <button type="button">Lobby</button>
      </nav>
      <ErrorBoundary resetKey={view} backLabel="Back to lobby" onBack={onBack} onError={onError}>
        <Fragile />
      </ErrorBoundary>
      <div role="dialog" aria-label="Room error">
        Still here
      </div>
    </div>
  );
}

beforeEach(() => {
  broken = true;
  // React reports every caught render error on the console besides handing it to the boundary.
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("ErrorBoundary", () => {
  it("shows the fallback in place of a throwing child and leaves the rest of the window alone", () => {
    const onError = vi.fn();
    render(<Window view="lobby" onError={onError} />);
    const fallback = screen.getByRole("alert");
    expect(fallback.textContent).toContain(SCREEN_ERROR_TITLE);
    expect(fallback.textContent).toContain("Cannot read properties of null (reading 'players')");
    // The message only: no stack frames reach the player.
    expect(fallback.textContent).not.toMatch(/\bat \w+ \(/);
    expect(screen.getByRole("button", { name: "Lobby" })).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Room error" }).textContent).toBe("Still here");
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onError.mock.calls[0]![0]).toBeInstanceOf(TypeError);
    expect(onError.mock.calls[0]![1]).toContain("Fragile");
  });

  it.each([
    { case: "Try again", act: () => fireEvent.click(screen.getByRole("button", { name: "Try again" })), backs: 0 },
    { case: "the way back", act: () => fireEvent.click(screen.getByRole("button", { name: "Back to lobby" })), backs: 1 },
  ])("renders the children again after $case once they can render", ({ act, backs }) => {
    const onBack = vi.fn();
    render(<Window view="lobby" onBack={onBack} />);
    // Still broken: the fallback comes back.
    act();
    expect(screen.getByRole("alert")).toBeTruthy();
    broken = false;
    act();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Screen content")).toBeTruthy();
    expect(onBack).toHaveBeenCalledTimes(backs * 2);
  });

  it("tries again when the view changes", () => {
    const view = render(<Window view="lobby" />);
    expect(screen.getByRole("alert")).toBeTruthy();
    broken = false;
    view.rerender(<Window view="lobby" />);
    expect(screen.getByRole("alert")).toBeTruthy();
    view.rerender(<Window view="stats" />);
    expect(screen.getByText("Screen content")).toBeTruthy();
  });
});
