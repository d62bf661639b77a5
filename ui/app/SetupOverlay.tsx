import { Modal } from "../base/components/Modal";

// Covers the lobby until the player has a name and a data source; it can only be left towards
// the settings.
export function SetupOverlay({ onOpenSettings }: { onOpenSettings: () => void }) {
  return (
    <Modal layer="setup" label="Setup Required" testId="setup-overlay" className="setup-overlay">
      <p className="modal-eyebrow">Setup Required</p>
      <h2 className="modal-title">まずは設定を行いましょう</h2>
      <p>
        DJ NAME と DATA SOURCE を設定すると、
        <br />
        ルーム作成と参加が可能になります。
      </p>
      <div className="modal-actions">
        <button type="button" className="primary" data-autofocus onClick={onOpenSettings}>
          OK
        </button>
      </div>
    </Modal>
  );
}
