#pragma once
#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "room_machine.hpp"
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

class Room;

// Hands a finished match's ratings to the store; `committed` runs on the event loop with
// this room and the match's changes once they are committed.
using CommitRatings = std::function<void(const std::string& room_id, RatedMatch match,
                                         std::function<void(Room&, std::vector<RatingChange>)> committed)>;

struct RoomContext {
  MachineContext machine;  // the room's state machine's clock, draws and catalogue
  CommitRatings commit_ratings;  // empty: no ratings kept
};

// A room's transport: its members' connections. Each client message, lost connection and
// tick goes to the room's state machine (room_machine.hpp); the events it returns are sent
// here as messages, in order. A decided match is rated in the store here, and a rated
// match's RESULT_READY waits for the store's commit; once announced, its result is kept while
// the room is in RESULT, for a member who comes back.
class Room {
 public:
  Room(std::string id, RoomSettings settings, RoomContext ctx);

  const std::string& id() const { return record().id; }
  RoomState state() const { return record().state; }
  const RoomSettings& settings() const { return record().settings; }
  Millis created_at() const { return record().created_at; }
  std::optional<Millis> closed_at() const { return record().closed_at; }

  // Handles ROOM_JOIN. Returns the rejection reason, or empty when accepted (the peer then
  // has ROOM_JOIN_ACCEPTED with its member_token and every member a ROOM_UPDATED). A join
  // for a player id already in the room needs that member's member_token. `proven`: the join
  // proved its player id, which the hub checked.
  std::string join(const PeerPtr& peer, const std::string& player_id, const boost::json::object& payload,
                   bool proven);
  // Any other client message of a joined player.
  void handle(const PeerPtr& peer, const std::string& player_id, std::string_view type,
              const boost::json::object& payload);
  // The transport of this peer is gone.
  void disconnected(const PeerPtr& peer, const std::string& player_id);
  // Applies every deadline that has passed.
  void tick();
  void force_close(std::string_view reason);

  boost::json::object lobby_summary() const { return corvana::arena::lobby_summary(record()); }
  std::size_t member_count() const { return record().members.size(); }

 private:
  const RoomRecord& record() const { return machine_.record(); }
  Millis now() const { return ctx_.machine.clock.now_ms(); }
  // The member's connection, null while it has none.
  PeerPtr peer_of(const std::string& player_id) const;

  // Sends what the machine says happened; `sender` is the connection that caused it, if any.
  void deliver(const RoomEvents& events, const PeerPtr& sender);
  void apply(const RoomEvent& event, const PeerPtr& sender);
  void send(const PeerPtr& peer, std::string_view type, const boost::json::object& payload);
  void send_text(const PeerPtr& peer, std::string_view type, std::string_view payload_json);
  void send_error(const PeerPtr& peer, std::string_view code, std::string_view message);
  void broadcast(std::string_view type, const boost::json::object& payload);
  void broadcast_text(std::string_view type, std::string_view payload_json);
  void send_message(const PeerPtr& peer, std::string text);
  std::string snapshot_message(const RoomRecord& room, std::string_view type, std::string_view member_token = {});

  void finish_match(const room_event::MatchEnded& ended);
  // RESULT_READY to each member, once the machine takes the match as announced; the result
  // is then kept for members who come back while the room is in RESULT.
  void announce(std::shared_ptr<const MatchResult> result);

  RoomContext ctx_;
  RoomMachine machine_;
  std::map<std::string, PeerPtr, std::less<>> peers_;  // members with a connection
  std::shared_ptr<const MatchResult> result_;         // the announced match, while in RESULT
  SnapshotWriter snapshots_;
};

}  // namespace corvana::arena
