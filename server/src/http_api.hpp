#pragma once
// The server's HTTP API: its routes (lobby, rooms, charts, feedback, health), the chart
// cursor codec, the origin policy and CORS, and the per-address rate limits. Rooms
// themselves are the hub's (hub.hpp). Everything here runs on the server's event-loop thread.
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "clock.hpp"
#include "config.hpp"

namespace corvana::arena {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Hub;

// The room id of a WebSocket path /api/rooms/{id}/ws, or nullopt.
std::optional<std::string> ws_room_id(std::string_view target);

class HttpApi {
 public:
  HttpApi(const Config& config, const Clock& clock, Random& rng, Hub& hub);

  Response handle(const Request& req, const std::string& remote);
  // Whether a request from a web page of this origin may open a room socket or change
  // state: app://localhost, loopback development origins, and the configured ones.
  bool origin_allowed(std::string_view origin) const;
  // The request's Origin is absent (native clients) or allowed.
  bool request_origin_allowed(const Request& req) const;

 private:
  Response json_response(const Request& req, http::status status, const boost::json::value& body);
  Response error_response(const Request& req, http::status status, std::string_view code, std::string_view message);
  void apply_cors(const Request& req, Response& res) const;

  Response get_lobby(const Request& req);
  Response post_room(const Request& req, const std::string& remote);
  Response get_charts(const Request& req);
  Response post_feedback(const Request& req, const std::string& remote);

  // Token buckets by remote address, on the server's clock.
  struct Bucket {
    std::int64_t credit = 0;  // one request is 60'000 (a minute in ms): refills stay exact
    Millis at = 0;
  };
  bool take_token(std::unordered_map<std::string, Bucket>& buckets, const std::string& remote, int per_minute,
                  int burst);

  const Config& config_;
  const Clock& clock_;
  Random& rng_;
  Hub& hub_;
  std::unordered_map<std::string, Bucket> room_creations_, feedback_reports_;
};

}  // namespace corvana::arena
