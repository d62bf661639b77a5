import type { ReactNode } from "react";
import type { ResultCard, UnresolvedAction, UnresolvedDialogRecord } from "../capture/sourceWatcherBridge";
import { Modal } from "../base/components/Modal";

function ChartCard({ heading, card }: { heading: string; card: ResultCard }) {
  const rows: Array<[string, string]> = [
    ["曲名", card.title],
    ["プレイスタイル", card.playStyle],
    ["難易度", card.difficulty],
    [card.metricLabel, card.metricValue === null ? "不明" : String(card.metricValue)],
  ];
  return (
    <section className="chart-card" aria-label={heading}>
      <h3>{heading}</h3>
      <dl>
        {rows.map(([label, value]) => (
          <div key={label} className="chart-card-row">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

interface Layout {
  heading: string;
  lines: ReactNode[];
  body: ReactNode;
  buttons: Array<{ label: string; action: UnresolvedAction; primary?: boolean; focus?: boolean }>;
}

function layoutOf(record: UnresolvedDialogRecord): Layout {
  switch (record.kind) {
    case "unresolved_alias":
      return {
        heading: "登録先の譜面が一致しません",
        lines: ["受信したリザルトは現在の選曲情報と一致しません。", "現在のラウンド譜面に対してこのスコアを登録しますか。"],
        body: (
          <>
            <div className="chart-card-pair">
              <ChartCard heading="A. 現在の登録先" card={record.expectedTarget} />
              <ChartCard heading="B. 受信リザルトの解釈結果" card={record.parsedResult} />
            </div>
            <p className="text-error mismatch-line">C. {record.mismatchReason}</p>
          </>
        ),
        buttons: [
          { label: "登録する", action: "accept", primary: true },
          { label: "今回は登録しない", action: "skip", focus: true },
        ],
      };
    case "resolved_partial":
      return {
        heading: "スコアを特定できませんでした",
        lines: [
          "曲は特定できましたが、対応する recent データを取得できませんでした。",
          "今回の登録は行いません。",
          "再度リザルトを登録してください。",
        ],
        body: <ChartCard heading="受信内容" card={record.chart} />,
        buttons: [{ label: "閉じる", action: "close", focus: true }],
      };
    default:
      return {
        heading: "スコアを一意に特定できませんでした",
        lines: [
          "同一時刻の recent 候補が複数見つかったため、今回の登録は行いません。",
          "この問題が続く場合は開発側での確認が必要です。",
          `エラーコード: ${record.errorCode}`,
        ],
        body: (
          <>
            <ChartCard heading="受信内容" card={record.chart} />
            <p className="candidate-count">
              候補数: <strong>{record.candidateCount}</strong>
            </p>
          </>
        ),
        buttons: [{ label: "閉じる", action: "close", focus: true }],
      };
  }
}

export interface UnresolvedResultDialogProps {
  record: UnresolvedDialogRecord;
  onResolve: (action: UnresolvedAction) => void;
}

export function UnresolvedResultDialog({ record, onResolve }: UnresolvedResultDialogProps) {
  const layout = layoutOf(record);
  return (
    // Keyed by the record so that the next queued dialog mounts afresh and takes the focus again.
    <Modal key={record.id} layer="unresolved" label={layout.heading} testId="unresolved-result-dialog" className="unresolved-dialog">
      <p className="modal-eyebrow">inf-notebook</p>
      <h2 className="modal-title">{layout.heading}</h2>
      <div className="unresolved-lines">
        {layout.lines.map((line, index) => (
          <p key={index}>{line}</p>
        ))}
      </div>
      {layout.body}
      <div className="modal-actions">
        {layout.buttons.map((button) => (
          <button
            key={button.action}
            type="button"
            className={button.primary ? "primary" : undefined}
            data-autofocus={button.focus ? true : undefined}
            onClick={(event) => {
              // The second click of a double click would land on the next queued dialog, which
              // the player has not seen yet.
              if (event.detail > 1) return;
              onResolve(button.action);
            }}
          >
            {button.label}
          </button>
        ))}
      </div>
    </Modal>
  );
}
