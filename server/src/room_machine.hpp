#pragma once
// A room's state machine: members, picks, rounds and deadlines over its RoomRecord. Every
// command and every tick returns what happened as a list of events, in the order the members
// must learn of it; the room (room.hpp) owns the connections and turns the events into
// messages. Nothing here sends, writes JSON, or reads a clock or a random source other than
// the ones it is given (a new seat's token comes from the kernel's CSPRNG).
#include <boost/json/object.hpp>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "room_rules.hpp"

namespace corvana::arena {

inline constexpr std::string_view kJoinCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::string_view kNotJoinedMessage = "Join the room before sending room actions.";

// What one member may put into the room that every member is sent with every change of it.
// A result's source_meta, measured as the JSON text it is kept and sent as: a result file's
// own figures, its title and its path fit several times over.
inline constexpr std::size_t kMaxSourceMetaBytes = 4096;

// Reads and checks a create-room body. On failure returns nullopt and sets `error`.
// A PRIVATE room without a code gets one drawn from `rng`; a PUBLIC room keeps none.
std::optional<RoomSettings> parse_room_settings(const boost::json::value& body, Random& rng, std::string& error);

// The room as it stood when an event happened, for the messages that show it.
using ShownRoom = std::shared_ptr<const RoomRecord>;

namespace room_event {

// To the joining connection: ROOM_JOIN refused with this reason.
struct JoinRefused {
  std::string reason;
};
// To the joining connection: it is now this member's connection (an older one is replaced),
// with the seat's token and the room.
struct Joined {
  std::string player_id, member_token;
  ShownRoom room;
};
// To the joining connection, right after Joined, while a match is under way: what a member
// coming back missed, as it was sent live. One per ended round of the match, in round order,
// with its confirmations and then its end (ROUND_ENDED); then, while a round is being played,
// one with that round's confirmations so far (`ended` false).
struct RoundReplayed {
  int round_index = 0;
  std::vector<Confirmation> confirmed;
  bool ended = false;
};
// To the joining connection, after the rounds replayed: the announced result of the match
// (RESULT_READY with this member's own rating figures).
struct ResultReplayed {
  std::string player_id;
};
// The member let go of its connection (ROOM_LEAVE); the connection itself stays open.
struct Released {
  std::string player_id;
};
// To the sender: the room as it stands (STATE_SNAPSHOT), also the answer to a repeated request.
struct StateShown {
  ShownRoom room;
};
// To the sender: START_MATCH_REJECTED or PICK_REJECTED (`type`) with its reason.
struct Rejected {
  std::string type, reason;
};
// To the sender: an ERROR.
struct Failed {
  std::string code, message;
};

// To every member with a connection from here on.
struct Updated {  // ROOM_UPDATED
  ShownRoom room;
};
struct ReadyChanged {
  std::string player_id;
  bool ready = false;
};
struct MatchFound {  // the match starts: picking is open
  std::string event_id;
  Millis at = 0;
};
struct PickAccepted {
  std::string player_id, chart_key;
};
struct PicksFrozen {
  std::vector<FrozenRound> rounds;
};
struct RoundBegun {
  int round_index = 0;
  Millis started_at = 0;
};
struct RoundConfirmed {
  Confirmation confirmation;
};
struct ForceAdvanced {
  int round_index = 0;
  std::vector<std::string> timed_out;
};
struct RoundEnded {
  int round_index = 0;
};
// The last round ended and the match is decided (`room` as it ended, before RESULT). Its
// summary waits for RoomMachine::announce_result: a rated match's until its ratings are
// committed.
struct MatchEnded {
  ShownRoom room;
  std::shared_ptr<const MatchOutcome> outcome;
};
// The decided match is announced: RESULT_READY to each member.
struct ResultAnnounced {};
struct Closed {
  std::string reason, event_id;
  Millis closed_at = 0;
  bool result_ready = false;
};
// After Closed: every connection is closed and let go.
struct ConnectionsClosed {};

}  // namespace room_event

using RoomEvent =
    std::variant<room_event::JoinRefused, room_event::Joined, room_event::RoundReplayed, room_event::ResultReplayed,
                 room_event::Released, room_event::StateShown,
                 room_event::Rejected, room_event::Failed, room_event::Updated, room_event::ReadyChanged,
                 room_event::MatchFound, room_event::PickAccepted, room_event::PicksFrozen, room_event::RoundBegun,
                 room_event::RoundConfirmed, room_event::ForceAdvanced, room_event::RoundEnded,
                 room_event::MatchEnded, room_event::ResultAnnounced, room_event::Closed,
                 room_event::ConnectionsClosed>;
using RoomEvents = std::vector<RoomEvent>;

struct MachineContext {
  const Durations& durations;
  const Clock& clock;
  Random& rng;
  const ChartCatalog& catalog;
};

class RoomMachine {
 public:
  RoomMachine(std::string id, RoomSettings settings, MachineContext ctx);

  const RoomRecord& record() const { return r_; }

  // ROOM_JOIN: JoinRefused alone, or Joined, what a match under way holds for the member
  // (RoundReplayed, ResultReplayed), and Updated. A player id already in the room takes its
  // seat back only with that seat's member_token. `proven`: the join proved its player id
  // (checked before, by the hub); the member counts as proven until it joins again.
  RoomEvents join(const std::string& player_id, const boost::json::object& payload, bool proven = false);
  // Any other client message of a member.
  RoomEvents handle(const std::string& player_id, std::string_view type, const boost::json::object& payload);
  // The member's connection is gone.
  RoomEvents disconnected(const std::string& player_id);
  // Applies every deadline that has passed by the clock's now.
  RoomEvents tick();
  RoomEvents close(std::string_view reason);
  // Marks the decided match as announced (ResultAnnounced and Updated); nothing once the room
  // has moved on or the result is out already.
  RoomEvents announce_result();

 private:
  // What a member's seat keeps that no snapshot shows.
  struct Seat {
    std::string token;              // never logged, never in a snapshot
    std::deque<std::string> handled;  // request ids already applied, newest last
  };

  Millis now() const { return ctx_.clock.now_ms(); }
  void emit(RoomEvent e) { out_.push_back(std::move(e)); }
  RoomEvents take();
  ShownRoom shown() const;
  void updated() { emit(room_event::Updated{shown()}); }
  void fail(std::string_view code, std::string_view message);
  void transition(RoomState to);
  std::string next_event_id();
  bool seen_request(const MemberState& m, const boost::json::object& payload);
  void remember_request(const MemberState& m, const boost::json::object& payload);
  void release(MemberState& m);
  void replay_match(const std::string& player_id);
  // A member gone from a match (PLAYING or RESULT) stays listed, as one that left, for the
  // results until the room returns to the lobby; a host's seat passes on.
  void keep_as_left(MemberState& m);
  void remove_member(const std::string& player_id);

  void on_leave(MemberState& m);
  void on_ready(MemberState& m, const boost::json::object& payload);
  void on_start(MemberState& m, const boost::json::object& payload);
  void on_pick(MemberState& m, const boost::json::object& payload);
  void on_result(MemberState& m, const boost::json::object& payload);
  void on_skip(MemberState& m, const boost::json::object& payload, bool by_host);
  void on_force_advance(MemberState& m, const boost::json::object& payload);
  void on_return_to_lobby(MemberState& m, const boost::json::object& payload);

  void freeze_picks();
  void begin_round(int index, Millis starts_at);
  void confirm(Confirmation c);
  void end_round(const std::vector<std::string>& forced);
  void finish_match();
  void close_room(std::string_view reason);

  MachineContext ctx_;
  RoomRecord r_;
  std::map<std::string, Seat, std::less<>> seats_;
  std::uint64_t join_counter_ = 0;
  std::uint64_t event_counter_ = 0;
  RoomEvents out_;  // the events of the command being applied
};

}  // namespace corvana::arena
