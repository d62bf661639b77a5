import { Lock } from "lucide-react";
import { useId, useState } from "react";
import { DialogHeader, Modal } from "../../base/components/Modal";
import { JOIN_CODE_LENGTH, joinCodeError } from "../../arena/roomVocabulary";
import { JoinCodeField } from "./JoinCodeField";
import { SETUP_REQUIRED_TEXT } from "./lobbyTexts";

export const JOIN_CODE_PROMPT_TITLE = "合言葉が必要です";

export interface JoinCodePromptProps {
  roomName: string;
  settingsComplete: boolean;
  actionPending: boolean;
  onJoin: (joinCode: string) => void;
  onClose: () => void;
}

// Asks for the code of a listed room that has one. Opens empty, hidden and without an error;
// closing forgets the room and the code.
export function JoinCodePrompt({ roomName, settingsComplete, actionPending, onJoin, onClose }: JoinCodePromptProps) {
  const [code, setCode] = useState("");
  const [codeShown, setCodeShown] = useState(false);
  // Set by a refused confirm; replaced by the code check on the next keystroke.
  const [error, setError] = useState<string | null>(null);
  const field = useId();

  const complete = code.length === JOIN_CODE_LENGTH && joinCodeError(code) === null;
  const canJoin = settingsComplete && !actionPending && error === null && complete;

  const confirm = () => {
    if (!settingsComplete) {
      setError(SETUP_REQUIRED_TEXT);
      return;
    }
    const codeError = joinCodeError(code);
    setError(codeError);
    if (codeError !== null || code.length !== JOIN_CODE_LENGTH) return;
    onJoin(code);
  };

  return (
    <Modal
      label={JOIN_CODE_PROMPT_TITLE}
      onDismiss={onClose}
      testId="join-code-prompt"
      className="lobby-dialog join-code-prompt"
    >
      <form
        onSubmit={(event) => {
          event.preventDefault();
          confirm();
        }}
      >
        <DialogHeader titleClassName="join-code-prompt-title" onClose={onClose}>
          <Lock size={18} aria-hidden className="join-code-prompt-lock" />
          {JOIN_CODE_PROMPT_TITLE}
        </DialogHeader>

        <p className="join-code-prompt-text" data-testid="join-code-prompt-text">
          「{roomName}」に参加するにはホストが設定した合言葉を入力してください。
        </p>

        <div className="lobby-field">
          <div className="lobby-field-label-row">
            <label htmlFor={field}>Enter Join Code</label>
            {error !== null && (
              <span className="text-error lobby-field-error" data-testid="join-code-prompt-error">
                {error}
              </span>
            )}
          </div>
          <JoinCodeField
            id={field}
            testId="join-code-prompt-code"
            value={code}
            onChange={(next) => {
              setCode(next);
              setError(joinCodeError(next));
            }}
            shown={codeShown}
            onToggleShown={() => setCodeShown((shown) => !shown)}
            placeholder="••••••••"
            invalid={error !== null}
            large
            autoFocus
          />
          <div
            className={`join-code-accent${complete && error === null ? " is-ready" : ""}`}
            data-testid="join-code-accent"
            data-ready={complete && error === null}
            aria-hidden
          />
        </div>

        <div className="modal-actions">
          <button type="button" onClick={onClose}>
            キャンセル
          </button>
          <button type="submit" className="primary" disabled={!canJoin} data-testid="join-code-prompt-confirm">
            参加する
          </button>
        </div>

        <p className="join-code-prompt-footer muted">Verification Required</p>
      </form>
    </Modal>
  );
}
