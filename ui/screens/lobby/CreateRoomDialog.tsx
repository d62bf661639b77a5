import { LoaderCircle } from "lucide-react";
import { useId, useState } from "react";
import { DialogHeader, Modal } from "../../base/components/Modal";
import type { LevelFilter, PlayStyle, RoomMode, RoomSettings, WinMetric } from "../../arena/protocol";
import {
  joinCodeError,
  LEVEL_FILTER_LABELS,
  LEVEL_FILTERS,
  MODE_LABELS,
  PLAY_STYLES,
  PLAYER_COUNTS,
  ROOM_COMMENT_MAX_LENGTH,
  ROOM_MODES,
  VISIBILITIES,
  WIN_METRIC_LABELS,
  WIN_METRICS,
} from "../../arena/roomVocabulary";
import { JoinCodeField } from "./JoinCodeField";
import { defaultRoomForm, sameRoomForm, withMode } from "./lobbyModel";
import { createdRoomNote } from "./lobbyTexts";

export const CREATE_ROOM_TITLE = "新規ルーム作成";

export interface CreateRoomDialogProps {
  settingsComplete: boolean;
  actionPending: boolean;
  creating: boolean;
  // The room this dialog already created, while it is not joined; pressing again with the same
  // form joins it instead of creating another.
  createdRoom: { roomId: string; form: RoomSettings } | null;
  // Null when the press is ignored; otherwise resolves to the text to show when the room could
  // not be created, or to null.
  onCreate: (form: RoomSettings) => Promise<string | null> | null;
  onClose: () => void;
}

interface ChoiceProps<T extends string | number> {
  label: string;
  values: readonly T[];
  text: (value: T) => string;
  selected: T;
  onSelect: (value: T) => void;
  testId: string;
}

// A row of buttons of which one is chosen.
function Choice<T extends string | number>({ label, values, text, selected, onSelect, testId }: ChoiceProps<T>) {
  return (
    <div className="choice-row" role="group" aria-label={label} data-testid={testId}>
      {values.map((value) => (
        <button
          key={String(value)}
          type="button"
          className={value === selected ? "choice is-selected" : "choice"}
          aria-pressed={value === selected}
          onClick={() => onSelect(value)}
        >
          {text(value)}
        </button>
      ))}
    </div>
  );
}

// The new room's rules, visibility and comment. The form lives only as long as the dialog, so
// closing it returns every field to its default; a failed create keeps the values for a retry.
export function CreateRoomDialog({
  settingsComplete,
  actionPending,
  creating,
  createdRoom,
  onCreate,
  onClose,
}: CreateRoomDialogProps) {
  const [form, setForm] = useState<RoomSettings>(defaultRoomForm);
  const [codeShown, setCodeShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ids = { mode: useId(), metric: useId(), code: useId(), comment: useId() };

  const code = form.join_code ?? "";
  const codeError = joinCodeError(code);
  const canCreate = settingsComplete && !actionPending && codeError === null;
  const rejoinNote =
    createdRoom !== null && !creating && sameRoomForm(createdRoom.form, form) ? createdRoomNote(createdRoom.roomId) : null;

  const update = (patch: Partial<RoomSettings>) => setForm((current) => ({ ...current, ...patch }));

  const submit = () => {
    if (codeError !== null) return;
    const outcome = onCreate(form);
    // Null: a create is already in flight and this press is ignored.
    if (outcome === null) return;
    setError(null);
    void outcome.then(setError);
  };

  return (
    <Modal
      label={CREATE_ROOM_TITLE}
      onDismiss={onClose}
      testId="create-room-dialog"
      className="lobby-dialog create-room-dialog"
    >
      <form
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <DialogHeader onClose={onClose}>{CREATE_ROOM_TITLE}</DialogHeader>

        <section className="create-section">
          <h3 className="create-section-title">Rule Settings</h3>
          <div className="create-grid">
            <div className="lobby-field">
              <label htmlFor={ids.mode}>対戦モード</label>
              <select
                id={ids.mode}
                data-testid="create-mode"
                value={form.mode}
                data-autofocus=""
                onChange={(event) => setForm((current) => withMode(current, event.target.value as RoomMode))}
              >
                {ROOM_MODES.map((mode) => (
                  <option key={mode} value={mode}>
                    {MODE_LABELS[mode]}
                  </option>
                ))}
              </select>
            </div>
            <div className="lobby-field">
              <label htmlFor={ids.metric}>勝敗基準</label>
              <select
                id={ids.metric}
                data-testid="create-win-metric"
                value={form.win_metric}
                onChange={(event) => update({ win_metric: event.target.value as WinMetric })}
              >
                {WIN_METRICS.map((metric) => (
                  <option key={metric} value={metric}>
                    {WIN_METRIC_LABELS[metric]}
                  </option>
                ))}
              </select>
            </div>
          </div>

          <div className="lobby-field">
            <span className="lobby-field-label">プレイスタイル</span>
            <Choice<PlayStyle>
              label="プレイスタイル"
              testId="create-play-style"
              values={PLAY_STYLES}
              text={(style) => style}
              selected={form.play_style}
              onSelect={(play_style) => update({ play_style })}
            />
          </div>

          <div className="lobby-field">
            <span className="lobby-field-label">難易度帯 (目安)</span>
            <Choice<LevelFilter>
              label="難易度帯 (目安)"
              testId="create-level-filter"
              values={LEVEL_FILTERS}
              text={(filter) => LEVEL_FILTER_LABELS[filter]}
              selected={form.level_filter}
              onSelect={(level_filter) => update({ level_filter })}
            />
          </div>

          <div className="lobby-field">
            <span className="lobby-field-label">最大人数</span>
            {form.mode === "BPL" ? (
              <p className="muted create-note" data-testid="create-bpl-note">
                BPL は 2P 固定です
              </p>
            ) : (
              <Choice<number>
                label="最大人数"
                testId="create-max-players"
                values={PLAYER_COUNTS}
                text={(count) => `${count}P`}
                selected={form.max_players}
                onSelect={(max_players) => update({ max_players })}
              />
            )}
          </div>
        </section>

        <section className="create-section">
          <h3 className="create-section-title">Visibility</h3>
          <div className="visibility-switch" role="group" aria-label="Visibility" data-testid="create-visibility">
            {VISIBILITIES.map((visibility) => (
              <button
                key={visibility}
                type="button"
                className={visibility === form.visibility ? "choice is-selected" : "choice"}
                aria-pressed={visibility === form.visibility}
                onClick={() => update({ visibility })}
              >
                {visibility}
              </button>
            ))}
          </div>
          <div className="lobby-field">
            <div className="lobby-field-label-row">
              <label htmlFor={ids.code}>合言葉 (Join Code)</label>
              {codeError !== null && (
                <span className="text-error lobby-field-error" data-testid="create-code-error">
                  {codeError}
                </span>
              )}
            </div>
            <JoinCodeField
              id={ids.code}
              testId="create-join-code"
              value={code}
              // An empty field means "no code", which the server reads from null.
              onChange={(next) => update({ join_code: next === "" ? null : next })}
              shown={codeShown}
              onToggleShown={() => setCodeShown((shown) => !shown)}
              placeholder={form.visibility === "PRIVATE" ? "空欄なら自動生成" : "任意（未入力でパスワードなし）"}
              invalid={codeError !== null}
            />
          </div>
        </section>

        <section className="create-section">
          <h3 className="create-section-title">
            <label htmlFor={ids.comment}>Room Comment</label>
          </h3>
          <input
            id={ids.comment}
            data-testid="create-comment"
            type="text"
            value={form.room_comment}
            maxLength={ROOM_COMMENT_MAX_LENGTH}
            placeholder="例：☆12地力S+ 練習中 / 武器曲投げ合い"
            onChange={(event) => update({ room_comment: event.target.value })}
          />
        </section>

        {rejoinNote !== null && (
          <p className="text-warn create-error" role="status" data-testid="create-rejoin-note">
            {rejoinNote}
          </p>
        )}
        {error !== null && (
          <p className="text-error create-error" role="alert" data-testid="create-error">
            {error}
          </p>
        )}

        <div className="modal-actions">
          <button type="button" onClick={onClose}>
            キャンセル
          </button>
          <button type="submit" className="primary" disabled={!canCreate} data-testid="create-submit">
            {creating ? (
              <>
                <LoaderCircle size={16} className="spin" aria-hidden />
                作成中...
              </>
            ) : (
              "ルームを作成する"
            )}
          </button>
        </div>
      </form>
    </Modal>
  );
}
