#pragma once
// A room's state as plain values: its members, picks, rounds and deadlines, and the rules
// that read them without a socket or a message in sight. The room (room.hpp) owns the
// connections and sends; the messages (room_messages.hpp) are written from these values.
#include <boost/json/object.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.hpp"
#include "clock.hpp"

namespace corvana::arena {

struct RoomSettings {
  std::string visibility, mode, win_metric, play_style, level_filter, room_comment;
  std::optional<std::string> join_code;
  int max_players = 2;
  boost::json::object to_json() const;
};

enum class RoomState { Lobby, Picking, Playing, Result, Closed };
std::string_view state_name(RoomState s);
// The phase changes a room allows: LOBBY → PICKING → PLAYING → RESULT → LOBBY, and any
// phase but CLOSED → CLOSED.
bool transition_allowed(RoomState from, RoomState to);

// The DJ NAME rule: 1-6 characters of a-z A-Z 0-9 . - * & ! ? # $ after trimming.
bool valid_display_name(std::string_view trimmed);

// Ordering of members as the client lays out its slots: host first, then names in
// collation order (punctuation, digits, letters case-insensitively, lower case first).
bool display_name_less(std::string_view a, std::string_view b);

struct MemberState {
  std::string player_id, display_name, source;
  std::string member_token;  // the seat's secret; never logged, never in a snapshot
  bool connected = false;
  bool ready = false;
  bool left = false;  // left during a match; kept for the results
  Millis joined_at = 0;
  std::uint64_t join_seq = 0;
  std::optional<Millis> left_at, rejoin_until;
  std::deque<std::string> handled_requests;
};

struct Confirmation {
  int round_index = 0;
  std::string player_id, status;
  std::optional<std::int64_t> metric;
  std::optional<std::string> reason;
  Millis submitted_at = 0;
  std::string submitted_by;
  std::optional<boost::json::object> source_meta;
  std::string source_meta_json;  // serialized once, for every snapshot that carries it
};

struct Pick {
  std::string player_id, chart_key;
  Millis accepted_at = 0;
};

struct FrozenRound {
  int index = 0;
  const Chart* chart = nullptr;
  std::optional<Millis> started_at;
};

struct CurrentRound {
  int index = 0;
  Millis started_at = 0;
  std::vector<Confirmation> confirmed;
};

struct EndedRound {
  int index = 0;
  Millis started_at = 0;
  std::vector<Confirmation> confirmed;
};

// Everything a room knows apart from its connections: what a snapshot shows.
struct RoomRecord {
  std::string id;
  RoomSettings settings;
  RoomState state = RoomState::Lobby;
  Millis created_at = 0;
  std::optional<Millis> closed_at;
  std::optional<std::string> close_reason;
  std::string host_id;
  std::vector<MemberState> members;
  std::vector<Pick> picks;
  std::vector<FrozenRound> frozen;
  std::optional<CurrentRound> current;
  std::vector<EndedRound> ended;
  std::optional<Millis> ready_check_deadline, picking_deadline, match_deadline, result_deadline;
  bool result_ready = false;

  bool is_host(std::string_view player_id) const { return player_id == host_id; }
  MemberState* member(std::string_view player_id);
  const MemberState* member(std::string_view player_id) const;
  // Members in slot order: host first, then names (display_name_less).
  std::vector<const MemberState*> slot_order() const;
};

}  // namespace corvana::arena
