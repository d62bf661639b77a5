// The room view: binds the room view controller and shows the panel or mode screen its state
// calls for, with the leave confirmation, the track-decided band and the chart search on top.
import { useMemo } from "react";
import type { ChartSearchActions, RoomActions, RoomViewControllerApi, RoomViewState } from "../../arena/match/viewModel";
import { useStoreSelector } from "../../base/store/useStoreSelector";
import { ArenaRoomScreen } from "./ArenaRoomScreen";
import { BplRoomScreen } from "./BplRoomScreen";
import { ChartSearchDialog } from "./ChartSearchDialog";
import { LeaveRoomConfirm } from "./LeaveRoomConfirm";
import { NoRoomPanel, RoomClosedPanel } from "./RoomPanels";
import { TrackDecidedCutIn } from "./TrackDecidedCutIn";
import "./room.css";

const selectModel = (state: RoomViewState) => state.model;
const selectStatus = (state: RoomViewState) => state.connectionStatus;
const selectDetail = (state: RoomViewState) => state.connectionDetail;
const selectSearch = (state: RoomViewState) => state.search;
const selectCutIn = (state: RoomViewState) => state.cutIn;
const selectLeaveConfirm = (state: RoomViewState) => state.leaveConfirmOpen;
const selectFailure = (state: RoomViewState) => state.failure;

// The screens hand the actions on as plain callbacks, so each one is bound to the controller here.
function bindActions(controller: RoomViewControllerApi): RoomActions & ChartSearchActions {
  return {
    primary: () => controller.primary(),
    skip: () => controller.skip(),
    forceFinalize: () => controller.forceFinalize(),
    remake: () => controller.remake(),
    leave: () => controller.leave(),
    copy: (text) => controller.copy(text),
    setSearchText: (text) => controller.setSearchText(text),
    toggleDifficulty: (letter) => controller.toggleDifficulty(letter),
    toggleLevel: (level) => controller.toggleLevel(level),
    loadMore: () => controller.loadMore(),
    choose: (songId) => controller.choose(songId),
  };
}

// captureRoot: whether this view is the element a visual capture takes (the frame takes that
// part itself when it wants the dialogs over the room in the picture).
export function RoomView({ controller, captureRoot = true }: { controller: RoomViewControllerApi; captureRoot?: boolean }) {
  const actions = useMemo(() => bindActions(controller), [controller]);
  const model = useStoreSelector(controller, selectModel);
  const connectionStatus = useStoreSelector(controller, selectStatus);
  const connectionDetail = useStoreSelector(controller, selectDetail);
  const search = useStoreSelector(controller, selectSearch);
  const cutIn = useStoreSelector(controller, selectCutIn);
  const leaveConfirmOpen = useStoreSelector(controller, selectLeaveConfirm);
  const failure = useStoreSelector(controller, selectFailure);
  // Raised while drawing, so that the frame's error boundary around the room area takes it.
  if (failure) throw failure;

  let content;
  if (!model) {
    content = <NoRoomPanel status={connectionStatus} detail={connectionDetail} onBackToLobby={() => controller.closeRoom()} />;
  } else if (model.roomClosed) {
    content = <RoomClosedPanel room={model.room} onOk={() => controller.closeRoom()} />;
  } else if (model.mode === "BPL") {
    content = <BplRoomScreen model={model} actions={actions} />;
  } else {
    content = <ArenaRoomScreen model={model} actions={actions} />;
  }

  return (
    <div id={captureRoot ? "visual-capture-root" : undefined} className="room-view" data-testid="room-view">
      {content}
      {leaveConfirmOpen && model && !model.roomClosed ? (
        <LeaveRoomConfirm onCancel={() => controller.cancelLeave()} onConfirm={() => controller.confirmLeave()} />
      ) : null}
      {model && !model.roomClosed ? <ChartSearchDialog view={search} actions={actions} /> : null}
      {cutIn ? <TrackDecidedCutIn key={cutIn.startedAtMs} cutIn={cutIn} /> : null}
    </div>
  );
}
