#pragma once
// A room's state as plain values: its members, picks, rounds and deadlines, and the rules
// that read them without a socket or a message in sight. The state machine
// (room_machine.hpp) applies them to commands and ticks; the room (room.hpp) owns the
// connections and sends; the messages (room_messages.hpp) are written from these values.
#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "store.hpp"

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

// An integer field of a client's object: a JSON integer, or a whole number written as a
// double; nullopt when missing or anything else.
std::optional<std::int64_t> integer_field(const boost::json::object& o, std::string_view key);

struct MemberState {
  std::string player_id, display_name, source;
  bool connected = false;
  bool ready = false;
  bool left = false;  // left during a match; kept for the results
  bool proven = false;  // proved its player id (join_identity.hpp) when it last joined
  Millis joined_at = 0;
  std::uint64_t join_seq = 0;
  std::optional<Millis> left_at, rejoin_until;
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

// Everything a snapshot shows of a room. Its connections are the room's (room.hpp); its
// seats' tokens and the request ids already applied are the state machine's.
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

// Removes a member and its pick.
void drop_member(RoomRecord& room, const std::string& player_id);
// The host's seat passes to the member who joined first and has not left the match; with
// nobody left the room has no host.
void hand_over_host(RoomRecord& room);

// Enters a phase and sets or clears its deadlines from `now`. Throws std::logic_error on a
// change transition_allowed refuses: that is a server bug, never a client's doing.
void enter_phase(RoomRecord& room, RoomState to, Millis now, const Durations& d);

// Why START_MATCH is refused (START_MATCH_REJECTED's reason), or nullopt when the match may
// start: in the lobby, at least two members (BPL exactly two), every guest ready and
// connected, and nothing left of a previous match.
std::optional<std::string_view> start_refusal(const RoomRecord& room);

// Why this member may not pick this chart now (PICK_REJECTED's reason), or nullopt. ARENA:
// one chart per member, changeable, none picked by another. BPL: the host picks first, the
// other player second, each once.
std::optional<std::string_view> pick_refusal(const RoomRecord& room, const std::string& player_id, const Chart& chart);
// Takes an accepted pick: a member's new pick replaces its old one.
void apply_pick(RoomRecord& room, const std::string& player_id, const std::string& chart_key, Millis now);
// Every pick the room waits for is in: one per member in ARENA, two in BPL.
bool picks_complete(const RoomRecord& room);
// The charts of the match's rounds, in order. ARENA: each member's pick in slot order; BPL:
// the host's, the other player's, and a third stage. A missing pick is drawn with `rng` from
// the catalogue's charts under the room's play style and level filter that no round uses
// yet. nullopt when too few charts are left to draw from.
std::optional<std::vector<const Chart*>> plan_rounds(const RoomRecord& room, const ChartCatalog& catalog, Random& rng);
// Freezes the planned rounds; a chart drawn for a missing pick becomes that member's pick.
void freeze_rounds(RoomRecord& room, const std::vector<const Chart*>& rounds, Millis now);
// The players left can still play the match.
bool picking_viable(const RoomRecord& room);
// Every member still in the match has confirmed the current round.
bool round_complete(const RoomRecord& room);

// The close reason of a room deadline that has passed at `now`, or nullopt: the ready check
// in the lobby, the match's time to live, the result phase.
std::optional<std::string_view> passed_deadline(const RoomRecord& room, Millis now);
// Members without a connection whose time to come back has run out, in member order.
std::vector<std::string> rejoin_expired(const RoomRecord& room, Millis now);
// The picking window is over: the missing picks are drawn now.
bool picking_due(const RoomRecord& room, Millis now);
// The current round's IN PLAY window is over: the unconfirmed are timed out now.
bool round_overdue(const RoomRecord& room, Millis now, const Durations& d);

// A round is being played: results, skips and force advance apply to it.
bool round_in_play(const RoomRecord& room);
// This player has a confirmation for the current round.
bool has_confirmed(const RoomRecord& room, std::string_view player_id);
// Members without a confirmation for the current round, in slot order.
std::vector<std::string> unconfirmed(const RoomRecord& room);
// The host may skip this guest's round: a member, not the host, not yet confirmed. Like a
// result or a self-skip, from the moment the round is current: its chart is known, even
// before its round_started_at.
bool host_may_skip(const RoomRecord& room, const std::string& target);
// FORCE_ADVANCE is taken from the round's PLAY START on (T0 + play_start).
bool force_advance_open(const RoomRecord& room, Millis now, const Durations& d);

// Confirms a TIMEOUT (UNMAPPED_TIMEOUT, by SYSTEM) for every member, in slot order, who has
// not confirmed the current round; returns those confirmations.
std::vector<Confirmation> time_out_unconfirmed(RoomRecord& room, Millis now);
// Records the current round as ended. Returns the index of the next round, or nullopt
// when that was the last.
std::optional<int> end_current_round(RoomRecord& room);

// One round scored. ARENA: shared competition ranks (1, 1, 3) and 2/1/0 points. BPL: the
// better metric wins (1 point), a draw gives both 1 point and no winner.
struct RoundScore {
  std::map<std::string, int> points;  // every confirmed player, 0 without a metric
  std::map<std::string, int> rank;    // ARENA only, players with a metric
  std::vector<std::string> winners;
  bool won(const std::string& player_id) const;
};
RoundScore score_round(std::string_view mode, std::string_view win_metric, const std::vector<Confirmation>& confirmed);

struct PlayerTotals {
  int points = 0;
  std::int64_t ex = 0;  // the metric under SCORE, else the tools' own scores
  int wins = 0;
  std::optional<Millis> last_confirmed;  // a player's own or the host's, not a timeout
};

// The decided match: every ended round scored, and the final standing.
struct MatchOutcome {
  std::string mode;
  std::vector<std::string> order;          // player ids in slot order
  std::vector<RoundScore> rounds;          // one per ended round
  std::map<std::string, PlayerTotals> totals;
  std::vector<std::string> winners;        // empty on a draw
  bool is_draw = false;
  // Final standing: points, then EX total (ARENA only). -1 a ahead, 0 equal, 1 b ahead.
  int compare(const std::string& a, const std::string& b) const;
};
MatchOutcome decide_match(const RoomRecord& room);

// A match counts for ratings in a PUBLIC room with at least two players.
bool match_ratable(const RoomRecord& room);
// Whose ratings a decided match changes: in a ratable match, the players who proved their
// player id when they last joined, in slot order; none when fewer than two did (the match
// is then not rated). A player id nobody proved is anyone's to claim, so it keeps no rating.
std::vector<std::string> rated_players(const RoomRecord& room, const MatchOutcome& outcome);
// The series a room's matches are rated in, e.g. "ARENA_SP".
std::string rating_series(const RoomSettings& settings);
// Elo with K 24 against each opponent, the score taken from the final standing (win 1,
// equal 0.5), averaged over the opponents. `players` are the rated players (every player of
// the outcome when not given), `before` holds each one's current rating.
std::vector<RatingChange> rate_match(const MatchOutcome& outcome, const std::vector<std::string>& players,
                                     const std::map<std::string, int>& before);
std::vector<RatingChange> rate_match(const MatchOutcome& outcome, const std::map<std::string, int>& before);

}  // namespace corvana::arena
