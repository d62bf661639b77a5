import type { ReadableStore } from "../../base/store/observableStore";
import { useStoreSelector } from "../../base/store/useStoreSelector";
import { emptyArchive } from "../../persistence/battleStatsModel";
import type { BattleStatsState } from "../../persistence/battleStatsStore";
import { StatisticsScreen } from "./StatisticsScreen";

const selectArchive = (state: BattleStatsState) => state.archive;
const selectLoadMessage = (state: BattleStatsState) => state.loadMessage;
const selectSaveError = (state: BattleStatsState) => state.saveError;
const selectLoading = (state: BattleStatsState) => state.status === "LOADING";
const selectLoadError = (state: BattleStatsState) => state.loadError;

function BoundStatistics({ store, onNavigateToLobby }: { store: ReadableStore<BattleStatsState>; onNavigateToLobby: () => void }) {
  const archive = useStoreSelector(store, selectArchive);
  const loadMessage = useStoreSelector(store, selectLoadMessage);
  const saveError = useStoreSelector(store, selectSaveError);
  const loading = useStoreSelector(store, selectLoading);
  const loadError = useStoreSelector(store, selectLoadError);
  return (
    <StatisticsScreen
      archive={archive}
      loadMessage={loadMessage}
      saveError={saveError}
      loading={loading}
      loadError={loadError}
      onNavigateToLobby={onNavigateToLobby}
    />
  );
}

const EMPTY = emptyArchive();

// The frame's `stats` view over the match history store. Without a store (a frame that records
// no history) it shows the empty history.
export function StatsView({
  store,
  onNavigateToLobby,
}: {
  store?: ReadableStore<BattleStatsState>;
  onNavigateToLobby: () => void;
}) {
  if (store === undefined) return <StatisticsScreen archive={EMPTY} onNavigateToLobby={onNavigateToLobby} />;
  return <BoundStatistics store={store} onNavigateToLobby={onNavigateToLobby} />;
}
