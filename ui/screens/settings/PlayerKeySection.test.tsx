import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { BackendError } from "../../capture/backend";
import { PLAYER_KEY_BROWSER, PLAYER_KEY_WARNING, PlayerKeySection, type PlayerKeyCommands } from "./PlayerKeySection";

const KEY = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
const OTHER = "PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgw";

function setup(overrides: Partial<PlayerKeyCommands> = {}, desktop = true) {
  const commands: PlayerKeyCommands = {
    getPlayerKey: vi.fn(async () => KEY),
    exportPlayerKey: vi.fn(async (directory: string) => `${directory}/corvana-dadir-player-key.txt`),
    importPlayerKey: vi.fn(async () => OTHER),
    pickDirectory: vi.fn(async () => "/media/usb"),
    ...overrides,
  };
  render(<PlayerKeySection desktop={desktop} commands={commands} />);
  return commands;
}

const message = () => screen.findByTestId("settings-key-message");

describe("the player key's settings", () => {
  it("shows the start of this computer's key and exports it to the chosen folder with the warning", async () => {
    const commands = setup();
    expect(await screen.findByText("Key: 11qYAYKxCrfVS_7T…")).toBeTruthy();
    fireEvent.click(screen.getByTestId("settings-key-export"));
    expect((await message()).textContent).toBe(`Key exported to /media/usb/corvana-dadir-player-key.txt. ${PLAYER_KEY_WARNING}`);
    expect(commands.exportPlayerKey).toHaveBeenCalledWith("/media/usb");
  });

  it("imports a key from the chosen folder and shows the key now in use", async () => {
    const commands = setup();
    await screen.findByText("Key: 11qYAYKxCrfVS_7T…");
    fireEvent.click(screen.getByTestId("settings-key-import"));
    expect((await message()).textContent).toBe(
      "Key PUAXw-hDiVqStwqn… imported; it proves your player id from now on. The key it replaced is kept in the app's data folder.",
    );
    expect(screen.getByTestId("settings-player-key-id").textContent).toBe("Key: PUAXw-hDiVqStwqn…");
    expect(commands.importPlayerKey).toHaveBeenCalledWith("/media/usb");
  });

  it("does nothing when the folder dialog is cancelled", async () => {
    const commands = setup({ pickDirectory: vi.fn(async () => null) });
    fireEvent.click(screen.getByTestId("settings-key-import"));
    await waitFor(() => expect(commands.pickDirectory).toHaveBeenCalled());
    await waitFor(() => expect((screen.getByTestId("settings-key-import") as HTMLButtonElement).disabled).toBe(false));
    expect(commands.importPlayerKey).not.toHaveBeenCalled();
    expect(screen.queryByTestId("settings-key-message")).toBeNull();
  });

  it.each([
    ["an export refused", { exportPlayerKey: async () => Promise.reject(new BackendError("A file named corvana-dadir-player-key.txt is already in /media/usb.")) }, "settings-key-export", "A file named corvana-dadir-player-key.txt is already in /media/usb."],
    ["an import refused", { importPlayerKey: async () => Promise.reject(new BackendError("/media/usb/corvana-dadir-player-key.txt is not an exported player key. Nothing was changed.")) }, "settings-key-import", "/media/usb/corvana-dadir-player-key.txt is not an exported player key. Nothing was changed."],
    ["a failure without words", { exportPlayerKey: async () => Promise.reject(new Error("")) }, "settings-key-export", "The key could not be exported."],
  ])("says %s in the backend's words", async (_case, overrides, button, text) => {
    setup(overrides);
    await screen.findByText("Key: 11qYAYKxCrfVS_7T…");
    fireEvent.click(screen.getByTestId(button));
    const shown = await message();
    expect(shown.textContent).toBe(text);
    expect(shown.className).toContain("text-error");
    expect(screen.getByTestId("settings-player-key-id").textContent).toBe("Key: 11qYAYKxCrfVS_7T…");
  });

  it("says a key that cannot be read", async () => {
    setup({ getPlayerKey: async () => Promise.reject(new BackendError("The player key in /data/player-key is damaged and was left as it is.")) });
    expect((await message()).textContent).toBe("The player key in /data/player-key is damaged and was left as it is.");
  });

  it("in a browser page says the key is the page's own and offers nothing to move", () => {
    const commands = setup({}, false);
    expect(screen.getByText(PLAYER_KEY_BROWSER)).toBeTruthy();
    expect(screen.queryByTestId("settings-key-export")).toBeNull();
    expect(commands.getPlayerKey).not.toHaveBeenCalled();
  });
});
