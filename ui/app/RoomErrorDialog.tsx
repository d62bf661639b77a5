import { Database, ShieldAlert, TriangleAlert, Users, type LucideIcon } from "lucide-react";
import type { ErrorDialogRecord } from "../arena/roomSessionTexts";
import type { ArchiveStatus } from "../persistence/archiveStatus";
import { Modal } from "../base/components/Modal";
import { formatShortDate } from "../base/shortDate";

interface Look {
  icon: LucideIcon;
  tone: "red" | "amber";
  footer: string;
}

function lookOf(record: ErrorDialogRecord): Look {
  switch (record.code) {
    case "ROOM_FULL":
      return { icon: Users, tone: "red", footer: "Capacity Reached" };
    case "ROOM_CLOSED":
      return { icon: ShieldAlert, tone: "red", footer: "ルーム終了" };
    case "ROOM_STATE_LOST":
      return { icon: Database, tone: "amber", footer: "State Lost" };
    default:
      return { icon: TriangleAlert, tone: "red", footer: record.blocking ? "Blocking Error" : "Connection Issue" };
  }
}

function eyebrowOf(record: ErrorDialogRecord): string {
  if (record.code === "ROOM_CLOSED") return "ルーム通知";
  return record.blocking ? "Blocking Event" : "Room Error";
}

const STORAGE_LINES: Record<ArchiveStatus["storage"], string> = {
  file: "Saved as a local JSON file.",
  storage: "Saved in the app's local storage.",
  none: "No local archive has been saved yet.",
};

function ArchiveBox({ archive }: { archive: ArchiveStatus }) {
  const location = archive.filePath ?? archive.storageKey;
  return (
    <section className="archive-box" aria-label="Latest local result archive">
      <h3>Latest local result archive</h3>
      <p>
        <strong>{archive.status}</strong>
      </p>
      <p>{STORAGE_LINES[archive.storage]}</p>
      <p>Entries saved: {archive.saveCount}</p>
      <p>Last saved: {formatShortDate(archive.lastSavedAt)}</p>
      {location ? <pre className="archive-location">{location}</pre> : null}
    </section>
  );
}

export interface RoomErrorDialogProps {
  record: ErrorDialogRecord;
  archive: ArchiveStatus;
  onClose: () => void;
}

export function RoomErrorDialog({ record, archive, onClose }: RoomErrorDialogProps) {
  const look = lookOf(record);
  const Icon = look.icon;
  return (
    <Modal layer="room-error" label={record.title} testId="room-error-dialog" className={`room-error tone-${look.tone}`}>
      <div className="room-error-head">
        <Icon size={28} aria-hidden="true" className="room-error-icon" />
        <div>
          <p className="modal-eyebrow">{eyebrowOf(record)}</p>
          <h2 className="modal-title">{record.title}</h2>
        </div>
      </div>
      <p className="room-error-description">{record.description}</p>
      {record.code ? <p className="room-error-code">Code: {record.code}</p> : null}
      {record.code === "ROOM_STATE_LOST" ? <ArchiveBox archive={archive} /> : null}
      <div className="modal-actions room-error-footer">
        <span className="room-error-footer-label">{look.footer}</span>
        <button type="button" className="primary" data-autofocus onClick={onClose}>
          OK
        </button>
      </div>
    </Modal>
  );
}
