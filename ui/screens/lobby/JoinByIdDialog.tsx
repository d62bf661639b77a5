import { useId, useState } from "react";
import { DialogHeader, Modal } from "../../base/components/Modal";
import { joinCodeError } from "../../arena/roomVocabulary";
import { JoinCodeField } from "./JoinCodeField";

export const JOIN_BY_ID_TITLE = "IDを手動入力して参加";

export interface JoinByIdDialogProps {
  settingsComplete: boolean;
  actionPending: boolean;
  // Room id and join code as typed; the screen trims them.
  onJoin: (roomId: string, joinCode: string) => void;
  onClose: () => void;
}

// Joins any room by its id. The fields live only as long as the dialog, so closing it forgets
// both of them and hides the code again.
export function JoinByIdDialog({ settingsComplete, actionPending, onJoin, onClose }: JoinByIdDialogProps) {
  const [roomId, setRoomId] = useState("");
  const [joinCode, setJoinCode] = useState("");
  const [codeShown, setCodeShown] = useState(false);
  const roomIdField = useId();
  const codeField = useId();

  const codeError = joinCodeError(joinCode);
  const canJoin = settingsComplete && !actionPending && roomId.trim() !== "" && codeError === null;

  return (
    <Modal label={JOIN_BY_ID_TITLE} onDismiss={onClose} testId="join-by-id-dialog" className="lobby-dialog">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (canJoin) onJoin(roomId, joinCode);
        }}
      >
        <DialogHeader onClose={onClose}>{JOIN_BY_ID_TITLE}</DialogHeader>

        <div className="lobby-field">
          <label htmlFor={roomIdField}>Room ID (UUID)</label>
          <input
            id={roomIdField}
            data-testid="join-by-id-room-id"
            type="text"
            value={roomId}
            placeholder="00000000-0000-0000-0000-000000000000"
            autoComplete="off"
            spellCheck={false}
            data-autofocus=""
            onChange={(event) => setRoomId(event.target.value)}
          />
        </div>

        <div className="lobby-field">
          <div className="lobby-field-label-row">
            <label htmlFor={codeField}>Join Code (合言葉)</label>
            {codeError !== null && (
              <span className="text-error lobby-field-error" data-testid="join-by-id-code-error">
                {codeError}
              </span>
            )}
          </div>
          <JoinCodeField
            id={codeField}
            testId="join-by-id-code"
            value={joinCode}
            onChange={setJoinCode}
            shown={codeShown}
            onToggleShown={() => setCodeShown((shown) => !shown)}
            placeholder="例: A1B2C3D4"
            invalid={codeError !== null}
          />
        </div>

        <div className="modal-actions">
          <button type="button" onClick={onClose}>
            キャンセル
          </button>
          <button type="submit" className="primary" disabled={!canJoin} data-testid="join-by-id-confirm">
            参加を確定
          </button>
        </div>
      </form>
    </Modal>
  );
}
