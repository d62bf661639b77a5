import type { FeedbackNotice } from "../feedback/useFeedback";

export interface SupportBoxProps {
  notice: FeedbackNotice | null;
  onOpenFeedback: () => void;
}

export function SupportBox({ notice, onOpenFeedback }: SupportBoxProps) {
  return (
    <aside className="settings-support" aria-label="Support">
      <h2 className="settings-section-title">Support</h2>
      <p className="muted">不具合報告・改善要望・その他の相談を送信できます。</p>
      <button type="button" data-testid="settings-open-feedback" onClick={onOpenFeedback}>
        フィードバックを送信
      </button>
      {notice !== null && (
        <p
          className={notice.kind === "success" ? "settings-support-ok" : "text-error"}
          role="status"
          data-testid="settings-feedback-notice"
          data-kind={notice.kind}
        >
          {notice.text}
        </p>
      )}
    </aside>
  );
}
