// Labels of the ways back that the frame's error boundaries offer.
export const BACK_TO_LOBBY_LABEL = "Back to lobby";
export const LEAVE_ROOM_LABEL = "Leave room";
