import { useEffect, useId, useState } from "react";
import { failureText } from "./settingsTexts";

// Moving the player key between computers: the servers bind a player id to the key that first
// proved it, so a player who plays on another computer takes the key along.
export interface PlayerKeyCommands {
  getPlayerKey(): Promise<string>;
  exportPlayerKey(directory: string): Promise<string>;
  importPlayerKey(directory: string): Promise<string>;
  pickDirectory(): Promise<string | null>;
}

export interface PlayerKeySectionProps {
  // Only the desktop app keeps a key to move.
  desktop: boolean;
  commands: PlayerKeyCommands;
}

export const PLAYER_KEY_TITLE = "Player Key";
export const PLAYER_KEY_ABOUT =
  "Rooms' servers bind your player id to this computer's key the first time you join, so that nobody else can play under it.";
export const PLAYER_KEY_WARNING =
  "The exported file is your identity: whoever has it can play as you. Keep it private, and delete copies you no longer need.";
export const PLAYER_KEY_BROWSER =
  "In a browser page the key is the page's own, kept in its storage; it cannot be exported.";

// The start of a public key, enough to tell two apart.
export function keyFingerprint(publicKey: string): string {
  return publicKey.length > 16 ? `${publicKey.slice(0, 16)}…` : publicKey;
}

export function exportedText(path: string): string {
  return `Key exported to ${path}. ${PLAYER_KEY_WARNING}`;
}

export function importedText(publicKey: string): string {
  return `Key ${keyFingerprint(publicKey)} imported; it proves your player id from now on. The key it replaced is kept in the app's data folder.`;
}

export function PlayerKeySection({ desktop, commands }: PlayerKeySectionProps) {
  const id = useId();
  const [publicKey, setPublicKey] = useState<string | null>(null);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    commands.getPlayerKey().then(
      (key) => live && setPublicKey(key),
      (reason: unknown) => live && setMessage({ text: failureText(reason, "The player key could not be read."), error: true }),
    );
    return () => {
      live = false;
    };
  }, [desktop, commands]);

  const move = async (action: "export" | "import") => {
    setMessage(null);
    setBusy(true);
    try {
      const directory = await commands.pickDirectory();
      if (directory === null) return;
      if (action === "export") {
        setMessage({ text: exportedText(await commands.exportPlayerKey(directory)), error: false });
      } else {
        const key = await commands.importPlayerKey(directory);
        setPublicKey(key);
        setMessage({ text: importedText(key), error: false });
      }
    } catch (reason) {
      setMessage({ text: failureText(reason, `The key could not be ${action}ed.`), error: true });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-section" aria-labelledby={`${id}-title`} data-testid="settings-player-key">
      <h2 id={`${id}-title`} className="settings-section-title">
        {PLAYER_KEY_TITLE}
      </h2>
      <p className="settings-hint">{PLAYER_KEY_ABOUT}</p>
      {desktop ? (
        <>
          <p className="settings-hint" data-testid="settings-player-key-id">
            {publicKey === null ? "Key: …" : `Key: ${keyFingerprint(publicKey)}`}
          </p>
          <p className="settings-hint text-warn">{PLAYER_KEY_WARNING}</p>
          <div className="settings-key-actions">
            <button type="button" data-testid="settings-key-export" disabled={busy} onClick={() => void move("export")}>
              Export Key…
            </button>
            <button type="button" data-testid="settings-key-import" disabled={busy} onClick={() => void move("import")}>
              Import Key…
            </button>
          </div>
        </>
      ) : (
        <p className="settings-hint">{PLAYER_KEY_BROWSER}</p>
      )}
      {message !== null && (
        <p className={message.error ? "settings-field-error text-error" : "settings-hint"} role="status" data-testid="settings-key-message">
          {message.text}
        </p>
      )}
    </section>
  );
}
