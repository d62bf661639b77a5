#pragma once
#include <boost/json.hpp>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "catalog.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "join_identity.hpp"
#include "rating_committer.hpp"
#include "room.hpp"
#include "store.hpp"
#include "store_worker.hpp"

namespace corvana::arena {

// What the hub keeps of one room connection between its messages.
struct RoomConnection {
  std::string player_id;                 // set by an accepted ROOM_JOIN
  std::optional<std::string> challenge;  // JOIN_CHALLENGE's, until the first ROOM_JOIN
};

// The server's one owner of rooms: creates them, routes room messages to them, applies their
// deadlines, and has the ratings of finished matches committed (on the committer's thread)
// before announcing them. Its HTTP face is http_api.hpp. Everything here runs on the server's
// single event-loop thread.
class Hub {
 public:
  Hub(const Config& config, const Clock& clock, Random& rng, ChartCatalog catalog, std::unique_ptr<Store> store);

  // A new room under a fresh id. The caller checks the room limit.
  const Room& create_room(const RoomSettings& settings);
  const std::map<std::string, std::unique_ptr<Room>>& rooms() const { return rooms_; }
  const ChartCatalog& catalog() const { return catalog_; }

  // A room connection just opened: sends it JOIN_CHALLENGE, its first message, and returns
  // the challenge, which the connection keeps for its first ROOM_JOIN.
  std::string on_ws_opened(const PeerPtr& peer, const std::string& room_id);
  // One text message of a room connection. `conn.player_id` is the player bound by ROOM_JOIN
  // (empty before it) and is set on a successful join; the connection's first ROOM_JOIN
  // takes its challenge. Returns true when the message waits for the store (a join's player
  // id binding): the connection then reads nothing more, keeps `conn` as it is, and is given
  // `resume` back on the event loop once the message is handled.
  bool on_ws_text(const PeerPtr& peer, const std::string& room_id, std::string_view text, const std::string& remote,
                  RoomConnection& conn, const std::function<void()>& resume);
  void on_ws_closed(const PeerPtr& peer, const std::string& room_id, const std::string& player_id);
  void send_error(const PeerPtr& peer, const std::string& room_id, std::string_view code, std::string_view message);

  void tick();
  // Commits and announces the matches that finished, then closes every room.
  void shutdown();
  // How the hub gets a call onto its event loop from another thread (set by the server before
  // the loop runs). Without it, committed matches wait for the next tick to be announced.
  void set_poster(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }
  std::size_t room_count() const { return rooms_.size(); }
  Store* store() { return store_.get(); }
  const RatingCommitter* committer() const { return committer_.get(); }

 private:
  bool join_blocked(const std::string& remote);
  // A join whose player id is settled: `refused` names why it is refused, else the room
  // takes it.
  void finish_join(const PeerPtr& peer, const std::string& room_id, const std::string& player_id,
                   const boost::json::object& payload, const std::string& remote, RoomConnection& conn,
                   std::optional<std::string_view> refused, bool proven);
  void note_join_failure(const std::string& remote);

  const Config& config_;
  const Clock& clock_;
  Random& rng_;
  ChartCatalog catalog_;
  std::unique_ptr<Store> store_;
  std::function<void(std::function<void()>)> post_;
  std::unique_ptr<RatingCommitter> committer_;  // null without a store; stops before it goes
  std::unique_ptr<StoreWorker> worker_;         // likewise
  std::map<std::string, std::unique_ptr<Room>> rooms_;
  std::unordered_map<std::string, std::deque<Millis>> join_failures_;
};

}  // namespace corvana::arena
