#pragma once
#include <boost/json.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "store.hpp"

namespace corvana::arena {

class JsonText;

// One connection as a room sees it. Calls come from the server's event loop only.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void deliver(std::shared_ptr<const std::string> text) = 0;
  // Sends what is queued, then closes with this code and reason.
  virtual void close_after_flush(std::uint16_t code, std::string reason) = 0;
};
using PeerPtr = std::shared_ptr<Peer>;

struct RoomSettings {
  std::string visibility, mode, win_metric, play_style, level_filter, room_comment;
  std::optional<std::string> join_code;
  int max_players = 2;
  boost::json::object to_json() const;
};

inline constexpr std::string_view kJoinCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Reads and checks a create-room body. On failure returns nullopt and sets `error`.
// A PRIVATE room without a code gets one drawn from `rng`; a PUBLIC room keeps none.
std::optional<RoomSettings> parse_room_settings(const boost::json::value& body, Random& rng, std::string& error);

// The DJ NAME rule: 1-6 characters of a-z A-Z 0-9 . - * & ! ? # $ after trimming.
bool valid_display_name(std::string_view trimmed);

// Ordering of members as the client lays out its slots: host first, then names in
// collation order (punctuation, digits, letters case-insensitively, lower case first).
bool display_name_less(std::string_view a, std::string_view b);

struct RoomContext {
  const Config& config;
  const Clock& clock;
  Random& rng;
  const ChartCatalog& catalog;
  Store* store;  // null: no ratings kept
  // Runs the callback, with this room, once everything queued in the store so far is
  // committed. Empty: runs it at once.
  std::function<void(const std::string& room_id, std::function<void(class Room&)>)> after_commit;
};

enum class RoomState { Lobby, Picking, Playing, Result, Closed };
std::string_view state_name(RoomState s);

class Room {
 public:
  Room(std::string id, RoomSettings settings, RoomContext ctx);

  const std::string& id() const { return id_; }
  RoomState state() const { return state_; }
  const RoomSettings& settings() const { return settings_; }
  Millis created_at() const { return created_at_; }
  std::optional<Millis> closed_at() const { return closed_at_; }

  // Handles ROOM_JOIN. Returns the rejection reason, or empty when accepted (the peer then
  // has ROOM_JOIN_ACCEPTED with its member_token and every member a ROOM_UPDATED). A join
  // for a player id already in the room needs that member's member_token.
  std::string join(const PeerPtr& peer, const std::string& player_id, const boost::json::object& payload);
  // Any other client message of a joined player.
  void handle(const PeerPtr& peer, const std::string& player_id, std::string_view type,
              const boost::json::object& payload);
  // The transport of this peer is gone.
  void disconnected(const PeerPtr& peer, const std::string& player_id);
  // Applies every deadline that has passed.
  void tick();
  void force_close(std::string_view reason);

  boost::json::object lobby_summary() const;
  std::size_t member_count() const { return members_.size(); }

 private:
  struct Member {
    std::string player_id, display_name, source;
    std::string member_token;  // the seat's secret; never logged, never in a snapshot
    bool ready = false;
    bool left = false;  // left during a match; kept for the results
    Millis joined_at = 0;
    std::uint64_t join_seq = 0;
    std::optional<Millis> left_at, rejoin_until;
    PeerPtr peer;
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
  struct Frozen {
    int index = 0;
    const Chart* chart = nullptr;
    std::optional<Millis> started_at;
  };
  struct Current {
    int index = 0;
    Millis started_at = 0;
    std::vector<Confirmation> confirmed;
  };
  struct Ended {
    int index = 0;
    Millis started_at = 0;
    std::vector<Confirmation> confirmed;
  };

  Millis now() const { return ctx_.clock.now_ms(); }
  Member* member(const std::string& player_id);
  Member* host();
  std::vector<const Member*> slot_order() const;
  bool is_host(const std::string& player_id) const { return player_id == host_id_; }

  void transition(RoomState to);
  void send(const PeerPtr& peer, std::string_view type, const boost::json::object& payload);
  void send_text(const PeerPtr& peer, std::string_view type, std::string_view payload_json);
  void send_error(const PeerPtr& peer, std::string_view code, std::string_view message);
  void broadcast(std::string_view type, const boost::json::object& payload);
  void broadcast_text(std::string_view type, std::string_view payload_json);
  void send_message(const PeerPtr& peer, std::string text);
  void broadcast_snapshot();
  // A whole message of this type whose payload is {"room_state_snapshot": …}.
  // ROOM_JOIN_ACCEPTED adds the joiner's member_token next to the snapshot.
  std::string snapshot_message(std::string_view type, std::string_view member_token = {}) const;
  std::string next_event_id();
  bool seen_request(Member& m, const PeerPtr& peer, const boost::json::object& payload);
  void remember_request(Member& m, const boost::json::object& payload);

  void on_leave(Member& m);
  void remove_member(const std::string& player_id);
  void hand_over_host();
  void on_ready(Member& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_start(Member& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_pick(Member& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_result(Member& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_skip(Member& m, const boost::json::object& payload, const PeerPtr& peer, bool by_host);
  void on_force_advance(Member& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_return_to_lobby(Member& m, const boost::json::object& payload, const PeerPtr& peer);

  bool picking_viable() const;
  void freeze_picks();
  void begin_round(int index, Millis starts_at);
  void confirm(Confirmation c);
  bool round_complete() const;
  void end_round(const std::vector<std::string>& timed_out_by_force);
  void finish_match();
  void close(std::string_view reason);

  void write_snapshot(JsonText& w) const;
  void write_confirmation(JsonText& w, const Confirmation& c) const;
  std::string confirmation_payload(const Confirmation& c) const;
  void write_player(JsonText& w, const Member& m) const;
  void write_expected_key(JsonText& w, const Chart& c) const;
  boost::json::object expected_key_json(const Chart& c) const;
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
  MatchResult build_result();
  static void write_rating(JsonText& w, const RatingChange* change);
  // The RESULT_READY payload for one member.
  std::string result_ready_payload(const MatchResult& result, const std::string& player_id) const;

  std::string id_;
  RoomSettings settings_;
  RoomContext ctx_;
  RoomState state_ = RoomState::Lobby;
  Millis created_at_;
  std::optional<Millis> closed_at_;
  std::optional<std::string> close_reason_;
  std::string host_id_;
  std::vector<Member> members_;
  std::uint64_t join_counter_ = 0;
  std::uint64_t event_counter_ = 0;
  std::vector<Pick> picks_;
  std::vector<Frozen> frozen_;
  std::optional<Current> current_;
  std::vector<Ended> ended_;
  std::optional<Millis> ready_check_deadline_, picking_deadline_, match_deadline_, result_deadline_;
  bool result_ready_ = false;
  // Size of the largest snapshot so far: the next one is written without regrowing.
  mutable std::size_t snapshot_reserve_ = 1024;
};

}  // namespace corvana::arena
