#pragma once
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "catalog.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "room.hpp"
#include "store.hpp"

namespace corvana::arena {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The server's one owner of rooms: routes HTTP requests and room messages to the rooms.
// Everything here runs on the server's single event-loop thread.
class Hub {
 public:
  Hub(const Config& config, const Clock& clock, Random& rng, ChartCatalog catalog, std::unique_ptr<Store> store);

  Response handle_http(const Request& req, const std::string& remote);
  // Whether a request from a web page of this origin may open a room socket or change
  // state: app://localhost, loopback development origins, and the configured ones.
  bool origin_allowed(std::string_view origin) const;
  // The request's Origin is absent (native clients) or allowed.
  bool request_origin_allowed(const Request& req) const;
  // The room id of a WebSocket path /api/rooms/{id}/ws, or nullopt.
  static std::optional<std::string> ws_room_id(std::string_view target);

  // One text message of a room connection. `player_id` is the player bound by ROOM_JOIN
  // (empty before it) and is set on a successful join.
  void on_ws_text(const PeerPtr& peer, const std::string& room_id, std::string_view text, const std::string& remote,
                  std::string& player_id);
  void on_ws_closed(const PeerPtr& peer, const std::string& room_id, const std::string& player_id);
  void send_error(const PeerPtr& peer, const std::string& room_id, std::string_view code, std::string_view message);

  void tick();
  void shutdown();
  // How the hub gets a call onto its event loop after the current handler (set by the
  // server). Without it, commits wait for the next tick.
  void set_poster(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }
  // Commits what the store holds, then announces what waited for it.
  void commit_and_announce();
  std::size_t room_count() const { return rooms_.size(); }
  Store* store() { return store_.get(); }

 private:
  Response json_response(const Request& req, http::status status, const boost::json::value& body);
  Response error_response(const Request& req, http::status status, std::string_view code, std::string_view message);
  void apply_cors(const Request& req, Response& res) const;

  Response get_lobby(const Request& req);
  Response post_room(const Request& req, const std::string& remote);
  Response get_charts(const Request& req);
  Response post_feedback(const Request& req, const std::string& remote);

  // Token buckets by remote address, on the hub's clock.
  struct Bucket {
    std::int64_t credit = 0;  // one request is 60'000 (a minute in ms): refills stay exact
    Millis at = 0;
  };
  bool take_token(std::unordered_map<std::string, Bucket>& buckets, const std::string& remote, int per_minute,
                  int burst);
  bool join_blocked(const std::string& remote);
  void note_join_failure(const std::string& remote);

  const Config& config_;
  const Clock& clock_;
  Random& rng_;
  ChartCatalog catalog_;
  std::unique_ptr<Store> store_;
  std::map<std::string, std::unique_ptr<Room>> rooms_;
  std::unordered_map<std::string, std::deque<Millis>> join_failures_;
  std::unordered_map<std::string, Bucket> room_creations_, feedback_reports_;
  // Announcements of rated matches, by room, waiting for the commit of their ratings.
  std::vector<std::pair<std::string, std::function<void(Room&)>>> awaiting_commit_;
  bool commit_posted_ = false;
  std::function<void(std::function<void()>)> post_;
};

}  // namespace corvana::arena
