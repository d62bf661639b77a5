import { useId } from "react";
import { Modal } from "../../base/components/Modal";
import {
  CATEGORY_FIELDS,
  FEEDBACK_CATEGORIES,
  TITLE_FIELD,
  type FeedbackCategory,
  type FeedbackFieldDescription,
} from "./feedbackReport";
import { limitedEdit } from "./textLimit";
import type { FeedbackController } from "./useFeedback";
import "./feedback.css";

export interface FeedbackFormProps {
  feedback: FeedbackController;
}

// The dialog that sends a bug report, a feature request or another message to the arena server.
export function FeedbackForm({ feedback }: FeedbackFormProps) {
  const { open, form, error, sending, change, close, send } = feedback;
  const id = useId();
  if (!open) return null;

  const textField = ({ field, label, limit }: FeedbackFieldDescription, multiline: boolean) => {
    const inputId = `${id}-${field}`;
    const props = {
      id: inputId,
      value: form[field],
      maxLength: limit,
      disabled: sending,
      "data-testid": `feedback-${field}`,
      onChange: (event: { target: { value: string } }) => {
        const next = limitedEdit(form[field], event.target.value, limit);
        if (next !== form[field]) change({ [field]: next });
      },
    };
    return (
      <div className="feedback-field" key={field}>
        <label htmlFor={inputId}>{label}</label>
        {multiline ? <textarea rows={4} {...props} /> : <input type="text" {...props} />}
      </div>
    );
  };

  return (
    <Modal label="フィードバック送信" onDismiss={sending ? undefined : close} testId="feedback-form" className="feedback-form">
      <h2 className="modal-title">フィードバック送信</h2>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <div className="feedback-field">
          <label htmlFor={`${id}-category`}>種別</label>
          <select
            id={`${id}-category`}
            data-testid="feedback-category"
            data-autofocus
            value={form.category}
            disabled={sending}
            onChange={(event) => change({ category: event.target.value as FeedbackCategory })}
          >
            {FEEDBACK_CATEGORIES.map(({ id: category, label }) => (
              <option key={category} value={category}>
                {label}
              </option>
            ))}
          </select>
        </div>
        {textField(TITLE_FIELD, false)}
        {CATEGORY_FIELDS[form.category].map((description) => textField(description, true))}
        <div className="feedback-note banner banner-warn">
          <p>送信内容は不具合管理や改善検討に利用されます。</p>
          <p>不具合報告・改善要望は公開 Issue として登録される場合があります。</p>
          <p>個人情報、join code、表示名、ローカルファイルパスは入力しないでください。</p>
        </div>
        {error !== null && (
          <p className="feedback-error text-error" role="alert" data-testid="feedback-error">
            {error}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" onClick={close} disabled={sending}>
            キャンセル
          </button>
          <button type="submit" className="primary" disabled={sending}>
            {sending ? "送信中..." : "送信"}
          </button>
        </div>
      </form>
    </Modal>
  );
}
