// Rooms made straight through the arena server's HTTP API, the way another client makes them.

// What a room is created with unless a test says otherwise: public, two players, any level.
export const DEFAULT_ROOM = {
  visibility: "PUBLIC",
  join_code: null,
  mode: "ARENA",
  win_metric: "SCORE",
  play_style: "SP",
  level_filter: "ANY",
  room_comment: "",
  max_players: 2,
};

// POST /api/rooms with `settings` over DEFAULT_ROOM; answers the server's body
// ({ room_id, settings, created_at }). Anything but 201 Created fails with the server's answer.
export async function createRoom(apiBaseUrl, settings = {}) {
  const response = await fetch(`${apiBaseUrl}/api/rooms`, {
    method: "POST",
    headers: { "content-type": "application/json; charset=utf-8" },
    body: JSON.stringify({ ...DEFAULT_ROOM, ...settings }),
    signal: AbortSignal.timeout(10_000),
  });
  const text = await response.text();
  if (response.status !== 201) throw new Error(`creating a room failed (${response.status}): ${text}`);
  return JSON.parse(text);
}
