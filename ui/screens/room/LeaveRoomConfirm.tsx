import { Modal } from "../../base/components/Modal";

// The host's confirmation before leaving a room that is still gathering players.
export function LeaveRoomConfirm({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  return (
    <Modal label="LEAVE ROOM" onDismiss={onCancel} className="room-leave-confirm" testId="leave-room-confirm">
      <h2 className="modal-title">LEAVE ROOM</h2>
      <p>退出すると今回の対戦準備は中止されます。よろしいですか？</p>
      <div className="modal-actions">
        <button type="button" onClick={onCancel} data-autofocus>
          キャンセル
        </button>
        <button type="button" className="room-button-danger" onClick={onConfirm}>
          退出する
        </button>
      </div>
    </Modal>
  );
}
