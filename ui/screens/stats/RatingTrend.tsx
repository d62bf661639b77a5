import { useEffect, useRef, useState } from "react";
import {
  formatOrdinal,
  formatPointPair,
  formatRating,
  hoverBox,
  trendGeometry,
  TREND_HEIGHT,
  TREND_WIDTH,
  type HistoryEntry,
  type StatsBattleType,
} from "./statsModel";

// Drawn height on screen; the 150 drawing units stretch to it and the width to the panel.
const CHART_HEIGHT = 176;
const BOX_WIDTH = 90;
const BOX_HEIGHT = 42;

// The panel's width, followed as the window is resized. Without layout (tests) the drawing
// width itself is used.
function usePanelWidth(): [React.RefObject<HTMLDivElement>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(TREND_WIDTH);
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const measured = element.getBoundingClientRect().width;
      if (measured > 0) setWidth(Math.round(measured));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

// The rating of the latest rated matches, oldest to newest. The geometry is laid out in drawing
// units and mapped onto the panel's pixels, so lines stretch with the panel while the labels and
// the hover box keep their text size at any window width.
export function RatingTrend({ entries, battleType }: { entries: HistoryEntry[]; battleType: StatsBattleType }) {
  const [ref, width] = usePanelWidth();
  const [hovered, setHovered] = useState<number | null>(null);
  const geometry = trendGeometry(entries.map((entry) => entry.rating_after ?? 0));
  if (geometry === null) return null;
  const sx = width / TREND_WIDTH;
  const sy = CHART_HEIGHT / TREND_HEIGHT;
  const px = (x: number) => x * sx;
  const py = (y: number) => y * sy;
  const points = geometry.points.map((p) => ({ ...p, px: px(p.x), py: py(p.y) }));
  const path = points.map((p, i) => `${i === 0 ? "M" : "L"}${p.px.toFixed(1)},${p.py.toFixed(1)}`).join(" ");
  const active = hovered === null ? null : points[hovered];
  const activeEntry = hovered === null ? null : entries[hovered];
  let box: { x: number; y: number } | null = null;
  if (active) {
    const unitBox = hoverBox(active);
    box = { x: Math.min(width - BOX_WIDTH - 10 * sx, Math.max(10 * sx, px(unitBox.x))), y: Math.max(2, active.py - 55) };
  }
  const detail =
    activeEntry === null || activeEntry === undefined
      ? ""
      : battleType === "ARENA"
        ? `RANK ${formatOrdinal(activeEntry.display_rank)}`
        : formatPointPair(activeEntry.displayed_own_points, activeEntry.displayed_opponent_points);

  return (
    <div className="stats-trend" ref={ref}>
      <svg
        className="stats-trend-svg"
        width={width}
        height={CHART_HEIGHT}
        viewBox={`0 0 ${width} ${CHART_HEIGHT}`}
        role="img"
        aria-label={`Rating trend over ${entries.length} matches`}
        onMouseLeave={() => setHovered(null)}
      >
        {geometry.grid.map((line) => (
          <g key={line.y}>
            <line className="stats-trend-grid" x1={px(40)} x2={px(760)} y1={py(line.y)} y2={py(line.y)} />
            <text className="stats-trend-label" x={px(30)} y={py(line.y)} textAnchor="end" dominantBaseline="middle">
              {line.label}
            </text>
          </g>
        ))}
        <path className="stats-trend-line" d={path} />
        {active && box && (
          <line
            className="stats-trend-guide"
            x1={active.px}
            x2={active.px}
            y1={box.y + BOX_HEIGHT + 4}
            y2={py(120)}
          />
        )}
        {points.map((p, i) => (
          <g key={entries[i]!.match_id} onMouseEnter={() => setHovered(i)} data-testid="trend-point">
            <circle className="stats-trend-target" cx={p.px} cy={p.py} r={12} />
            <circle className="stats-trend-point" cx={p.px} cy={p.py} r={hovered === i ? 6 : 3.5} />
          </g>
        ))}
        {active && box && (
          <g className="stats-trend-box" pointerEvents="none">
            <rect x={box.x} y={box.y} width={BOX_WIDTH} height={BOX_HEIGHT} rx={5} />
            <text x={box.x + BOX_WIDTH / 2} y={box.y + 17} textAnchor="middle" className="stats-trend-box-rating">
              {formatRating(active.value)}
            </text>
            <text x={box.x + BOX_WIDTH / 2} y={box.y + 33} textAnchor="middle" className="stats-trend-box-detail">
              {detail}
            </text>
          </g>
        )}
      </svg>
    </div>
  );
}
