#pragma once
#include <boost/json.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "room_messages.hpp"
#include "room_rules.hpp"
#include "store.hpp"

namespace corvana::arena {

// One connection as a room sees it. Calls come from the server's event loop only.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void deliver(std::shared_ptr<const std::string> text) = 0;
  // Sends what is queued, then closes with this code and reason.
  virtual void close_after_flush(std::uint16_t code, std::string reason) = 0;
};
using PeerPtr = std::shared_ptr<Peer>;

inline constexpr std::string_view kJoinCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Reads and checks a create-room body. On failure returns nullopt and sets `error`.
// A PRIVATE room without a code gets one drawn from `rng`; a PUBLIC room keeps none.
std::optional<RoomSettings> parse_room_settings(const boost::json::value& body, Random& rng, std::string& error);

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

class Room {
 public:
  Room(std::string id, RoomSettings settings, RoomContext ctx);

  const std::string& id() const { return r_.id; }
  RoomState state() const { return r_.state; }
  const RoomSettings& settings() const { return r_.settings; }
  Millis created_at() const { return r_.created_at; }
  std::optional<Millis> closed_at() const { return r_.closed_at; }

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

  boost::json::object lobby_summary() const { return corvana::arena::lobby_summary(r_); }
  std::size_t member_count() const { return r_.members.size(); }

 private:
  Millis now() const { return ctx_.clock.now_ms(); }
  // The member's connection, null while it has none.
  PeerPtr peer_of(const std::string& player_id) const;
  void attach(MemberState& m, PeerPtr peer);
  void detach(MemberState& m);

  void transition(RoomState to);
  void send(const PeerPtr& peer, std::string_view type, const boost::json::object& payload);
  void send_text(const PeerPtr& peer, std::string_view type, std::string_view payload_json);
  void send_error(const PeerPtr& peer, std::string_view code, std::string_view message);
  void broadcast(std::string_view type, const boost::json::object& payload);
  void broadcast_text(std::string_view type, std::string_view payload_json);
  void send_message(const PeerPtr& peer, std::string text);
  void broadcast_snapshot();
  std::string snapshot_message(std::string_view type, std::string_view member_token = {});
  std::string next_event_id();
  bool seen_request(MemberState& m, const PeerPtr& peer, const boost::json::object& payload);
  void remember_request(MemberState& m, const boost::json::object& payload);

  void on_leave(MemberState& m);
  void remove_member(const std::string& player_id);
  void on_ready(MemberState& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_start(MemberState& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_pick(MemberState& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_result(MemberState& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_skip(MemberState& m, const boost::json::object& payload, const PeerPtr& peer, bool by_host);
  void on_force_advance(MemberState& m, const boost::json::object& payload, const PeerPtr& peer);
  void on_return_to_lobby(MemberState& m, const boost::json::object& payload, const PeerPtr& peer);

  void freeze_picks();
  void begin_round(int index, Millis starts_at);
  void confirm(Confirmation c);
  void end_round(const std::vector<std::string>& timed_out_by_force);
  void finish_match();
  void close(std::string_view reason);

  std::optional<std::vector<RatingChange>> rate(const MatchOutcome& outcome);

  RoomContext ctx_;
  RoomRecord r_;
  std::map<std::string, PeerPtr, std::less<>> peers_;  // members with a connection
  std::uint64_t join_counter_ = 0;
  std::uint64_t event_counter_ = 0;
  SnapshotWriter snapshots_;
};

}  // namespace corvana::arena
