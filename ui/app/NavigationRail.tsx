import { ChartNoAxesColumn, Gamepad2, House, Settings, type LucideIcon } from "lucide-react";
import type { ViewId } from "./viewRules";

interface RailEntry {
  view: ViewId;
  label: string;
  icon: LucideIcon;
}

const TOP_ENTRIES: readonly RailEntry[] = [
  { view: "lobby", label: "Lobby", icon: House },
  { view: "stats", label: "Stats", icon: ChartNoAxesColumn },
  { view: "room", label: "Room", icon: Gamepad2 },
];
const SETTINGS_ENTRY: RailEntry = { view: "settings", label: "Settings", icon: Settings };

export interface NavigationRailProps {
  activeView: ViewId;
  hasRoom: boolean;
  onNavigate: (view: ViewId) => void;
}

export function NavigationRail({ activeView, hasRoom, onNavigate }: NavigationRailProps) {
  const button = ({ view, label, icon: Icon }: RailEntry) => (
    <button
      key={view}
      type="button"
      className={`rail-entry${view === activeView ? " rail-entry-active" : ""}`}
      aria-label={label}
      aria-current={view === activeView ? "page" : undefined}
      title={label}
      onClick={() => onNavigate(view)}
    >
      <Icon size={22} aria-hidden="true" />
    </button>
  );
  return (
    <nav className="navigation-rail" aria-label="Main">
      <div className="rail-group">{TOP_ENTRIES.filter((entry) => entry.view !== "room" || hasRoom).map(button)}</div>
      <div className="rail-group">{button(SETTINGS_ENTRY)}</div>
    </nav>
  );
}
