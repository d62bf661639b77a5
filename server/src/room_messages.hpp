#pragma once
// The room's messages written from its values: snapshots, confirmations, the lobby entry and
// the match summary. Nothing here changes a room or knows a connection.
#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.hpp"
#include "room_rules.hpp"
#include "store.hpp"

namespace corvana::arena {

void write_player(JsonText& w, const MemberState& m, bool host);
void write_expected_key(JsonText& w, const Chart& c);
boost::json::object expected_key_json(const Chart& c);
void write_confirmation(JsonText& w, const Confirmation& c);
// A PLAYER_ROUND_CONFIRMED payload.
std::string confirmation_payload(const Confirmation& c);
// The room_state_snapshot object. `soft_ttl` is the IN PLAY window of a round.
void write_snapshot(JsonText& w, const RoomRecord& room, Millis soft_ttl);

// Writes whole snapshot messages into one buffer, sized from the largest so far.
class SnapshotWriter {
 public:
  // A whole message of this type whose payload is {"room_state_snapshot": …}.
  // ROOM_JOIN_ACCEPTED adds the joiner's member_token next to the snapshot.
  std::string message(const RoomRecord& room, Millis soft_ttl, Millis now, std::string_view type,
                      std::string_view member_token = {});

 private:
  std::size_t reserve_ = 1024;
};

// The room's entry in the lobby list.
boost::json::object lobby_summary(const RoomRecord& room);

// rating_before, rating_after and rating_delta, null when there is no rating change.
void write_rating(JsonText& w, const RatingChange* change);

// A finished match: the summary fields, and the players and rounds as JSON text.
struct MatchResult {
  std::vector<std::string> winners;
  bool is_draw = false;
  bool rated = false;
  std::vector<RatingChange> ratings;  // empty when the match was not rated
  std::string per_player;             // {"players":[…]}
  std::string per_round;              // {"rounds":[…]}
  const RatingChange* rating_of(const std::string& player_id) const;  // null when unrated
};

// The summary of a decided match. Players and rounds are the same for every member and are
// written once; each member's RESULT_READY adds only its own rating figures.
MatchResult summarise_match(const RoomRecord& room, const MatchOutcome& outcome, bool rated,
                            std::vector<RatingChange> ratings);

// The RESULT_READY payload for one member.
std::string result_ready_payload(const RoomRecord& room, const MatchResult& result, const std::string& player_id);

// The small payloads, field by field in the order the client has always read them.
// ERROR.
boost::json::object error_payload(std::string_view code, std::string_view message);
// START_MATCH_REJECTED and PICK_REJECTED.
boost::json::object rejection_payload(std::string_view reason);
// READY_STATUS_CHANGED.
boost::json::object ready_changed_payload(std::string_view player_id, bool ready);
// ROOM_NOTIFICATION of a match that starts.
boost::json::object match_found_payload(std::string_view event_id, Millis at);
// PICK_ACCEPTED.
boost::json::object pick_accepted_payload(std::string_view player_id, std::string_view chart_key);
// PICK_FROZEN: each round's index and expected key.
boost::json::object picks_frozen_payload(const std::vector<FrozenRound>& rounds);
// ROUND_BEGIN.
boost::json::object round_begin_payload(int round_index, Millis started_at);
// ROUND_ENDED.
boost::json::object round_ended_payload(int round_index);
// FORCE_ADVANCE_APPLIED.
boost::json::object force_advance_payload(int round_index, const std::vector<std::string>& timed_out);
// ROOM_CLOSED.
boost::json::object room_closed_payload(std::string_view reason, Millis closed_at, bool result_ready,
                                        std::string_view event_id);

}  // namespace corvana::arena
