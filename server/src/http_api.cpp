/*
 * Turns one HTTP request into one response: handle answers preflights, refuses state-changing
 * requests from foreign origins, then picks a route by path, whose method and content type are
 * checked before the handler runs. The handlers validate their input and then ask the hub for
 * rooms, charts or the store; JSON replies and errors go out through json_response, which adds the
 * common headers and CORS. Room creation and feedback are metered by take_token, with one bucket
 * table each that lasts from request to request.
 */
#include "http_api.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "hub.hpp"
#include "json_text.hpp"
#include "room_machine.hpp"

namespace json = boost::json;

namespace corvana::arena {
namespace {

// Decodes percent escapes and reads a plus as a space, as in form-encoded queries. On a broken
// escape it sets ok to false and returns what was decoded so far, so callers must test ok before
// using the text. The result may hold any byte, including zero.
std::string url_decode(std::string_view s, bool& ok) {
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both characters after the percent sign must exist: in a text ending in %4, i + 2 equals
      // the size, and the escape is refused instead of read past the end.
      if (i + 2 >= s.size()) {
        ok = false;
        return out;
      }
      int v = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      // from_chars stops at the first character that is no digit, so 4G parses as 4 without an
      // error; the pointer check is what catches it.
      if (ec != std::errc() || p != s.data() + i + 3) {
        ok = false;
        return out;
      }
      out.push_back(static_cast<char>(v));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Cursors are opaque to clients: a hex-encoded position in the catalogue.
std::string encode_cursor(std::size_t offset) {
  // Offset 10 becomes the text p10 and then 703130, two hex digits for each character.
  std::string plain("p");
  plain += std::to_string(offset);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : plain) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Undoes encode_cursor: 703130 gives p10 and then 10. An odd length, a missing p or characters
// left over after the number yield nullopt. Forty hex characters leave room for the p and nineteen
// digits. The offset is not compared with the catalogue's size here, so the query has to cope with
// one past the end.
std::optional<std::size_t> decode_cursor(std::string_view cursor) {
  if (cursor.empty() || cursor.size() % 2 != 0 || cursor.size() > 40) return std::nullopt;
  std::string plain;
  for (std::size_t i = 0; i < cursor.size(); i += 2) {
    int v = 0;
    auto [p, ec] = std::from_chars(cursor.data() + i, cursor.data() + i + 2, v, 16);
    if (ec != std::errc() || p != cursor.data() + i + 2) return std::nullopt;
    plain.push_back(static_cast<char>(v));
  }
  if (plain.size() < 2 || plain[0] != 'p') return std::nullopt;
  std::size_t offset = 0;
  auto [p, ec] = std::from_chars(plain.data() + 1, plain.data() + plain.size(), offset);
  if (ec != std::errc() || p != plain.data() + plain.size()) return std::nullopt;
  return offset;
}

json::object chart_json(const Chart& c) {
  json::object o;
  o["chart_key"] = c.chart_key;
  o["play_style"] = c.play_style;
  o["difficulty"] = c.difficulty;
  o["level"] = c.level;
  o["title"] = c.title;
  o["title_qualifier"] = c.title_qualifier;
  o["artist"] = c.artist;
  o["genre"] = c.genre ? json::value(*c.genre) : json::value(nullptr);
  o["title_search_key"] = c.title_search_key;
  return o;
}

}  // namespace

HttpApi::HttpApi(const Config& config, const Clock& clock, Random& rng, Hub& hub)
    : config_(config), clock_(clock), rng_(rng), hub_(hub) {}

bool HttpApi::origin_allowed(std::string_view origin) const {
  if (origin == "app://localhost") return true;
  for (const auto& o : config_.cors_origins)
    if (o == origin) return true;
  // Development browsers on this machine, any port.
  for (std::string_view base : {"http://localhost", "http://127.0.0.1", "http://[::1]", "https://localhost",
                                "https://127.0.0.1", "https://[::1]"}) {
    if (origin == base) return true;
    if (origin.starts_with(base) && origin.size() > base.size() + 1 && origin[base.size()] == ':') {
      auto port = origin.substr(base.size() + 1);
      if (port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    }
  }
  return false;
}

bool HttpApi::request_origin_allowed(const Request& req) const {
  auto it = req.find(http::field::origin);
  return it == req.end() || origin_allowed(std::string_view(it->value().data(), it->value().size()));
}

namespace {

// A body the API reads must say it is JSON (parameters such as charset may follow): a form
// or text/plain body is what a foreign page can send without asking first.
bool json_content_type(const Request& req) {
  auto it = req.find(http::field::content_type);
  if (it == req.end()) return false;
  std::string_view v(it->value().data(), it->value().size());
  v = trim(v.substr(0, v.find(';')));
  constexpr std::string_view want = "application/json";
  // Only the sent value is lowercased, so want has to stay in lower case. The sizes are compared
  // first because std::equal with three iterators reads as many characters of want as v has.
  return v.size() == want.size() && std::equal(v.begin(), v.end(), want.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

void HttpApi::apply_cors(const Request& req, Response& res) const {
  auto it = req.find(http::field::origin);
  if (it == req.end()) return;
  std::string_view origin(it->value().data(), it->value().size());
  // Vary is set before the origin is judged, so refused replies carry it too and a cache does not
  // hand a reply made for one origin to another.
  res.set(http::field::vary, "Origin");
  if (!origin_allowed(origin)) return;
  res.set(http::field::access_control_allow_origin, origin);
}

Response HttpApi::json_response(const Request& req, http::status status, const json::value& body) {
  Response res{status, req.version()};
  res.set(http::field::server, "corvana-arena-server");
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = json::serialize(body);
  res.prepare_payload();
  apply_cors(req, res);
  return res;
}

Response HttpApi::error_response(const Request& req, http::status status, std::string_view code,
                             std::string_view message) {
  json::object err;
  err["message"] = message;
  err["code"] = code;
  json::object body;
  body["error"] = std::move(err);
  return json_response(req, status, body);
}

std::optional<std::string> ws_room_id(std::string_view target) {
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  constexpr std::string_view prefix = "/api/rooms/", suffix = "/ws";
  // The size test keeps prefix and suffix from sharing a slash: /api/rooms/ws matches both but has
  // 13 characters against their 14, and the subtraction below would wrap around.
  if (!target.starts_with(prefix) || !target.ends_with(suffix) || target.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  bool ok = true;
  auto id = url_decode(target.substr(prefix.size(), target.size() - prefix.size() - suffix.size()), ok);
  if (!ok || id.empty() || id.size() > 128) return std::nullopt;
  return id;
}

Response HttpApi::handle(const Request& req, const std::string& remote) {
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  // Preflights are answered before the origin check and for any path: a foreign origin gets a 204
  // too, but apply_cors leaves out the allowing header, so the browser stops there.
  if (req.method() == http::verb::options) {
    Response res{http::status::no_content, req.version()};
    res.set(http::field::server, "corvana-arena-server");
    res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    res.set(http::field::access_control_allow_headers, "content-type");
    res.set(http::field::access_control_max_age, "600");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    apply_cors(req, res);
    return res;
  }
  // A page of a foreign origin changes nothing here, whatever CORS would let it read.
  bool safe_method = req.method() == http::verb::get || req.method() == http::verb::head;
  if (!safe_method && !request_origin_allowed(req))
    return error_response(req, http::status::forbidden, "ORIGIN_NOT_ALLOWED", "This origin may not use this server.");
  try {
    // Wraps a handler in the checks its route needs. A wrong method gives 405, which includes HEAD
    // on the GET routes, and a POST without a JSON content type gives 415, both before the handler
    // looks at the body.
    auto route = [&](http::verb verb, auto&& fn) -> std::optional<Response> {
      if (req.method() != verb)
        return error_response(req, http::status::method_not_allowed, "METHOD_NOT_ALLOWED", "Method not allowed.");
      if (verb == http::verb::post && !json_content_type(req))
        return error_response(req, http::status::unsupported_media_type, "UNSUPPORTED_MEDIA_TYPE",
                              "The body must be application/json.");
      return fn();
    };
    std::optional<Response> res;
    if (path == "/api/lobby") res = route(http::verb::get, [&] { return get_lobby(req); });
    else if (path == "/api/rooms") res = route(http::verb::post, [&] { return post_room(req, remote); });
    else if (path == "/api/charts") res = route(http::verb::get, [&] { return get_charts(req); });
    else if (path == "/api/feedback") res = route(http::verb::post, [&] { return post_feedback(req, remote); });
    else if (path == "/healthz") res = route(http::verb::get, [&] {
      json::object o;
      o["ok"] = true;
      return json_response(req, http::status::ok, o);
    });
    else if (ws_room_id(target))
      res = error_response(req, http::status::upgrade_required, "UPGRADE_REQUIRED", "Open this path as a WebSocket.");
    else res = error_response(req, http::status::not_found, "NOT_FOUND", "Not found.");
    return std::move(*res);
  } catch (const std::exception&) {
    return error_response(req, http::status::internal_server_error, "INTERNAL", "Internal server error.");
  }
}

// Lists the rooms still in the Lobby state. The raw pointers borrow from the hub's map and are
// used only within this call, during which nothing else on the event loop can erase a room.
Response HttpApi::get_lobby(const Request& req) {
  std::vector<const Room*> open;
  for (const auto& [id, room] : hub_.rooms())
    if (room->state() == RoomState::Lobby) open.push_back(room.get());
  std::sort(open.begin(), open.end(), [](const Room* a, const Room* b) {
    if (a->created_at() != b->created_at()) return a->created_at() > b->created_at();
    return a->id() < b->id();
  });
  json::array rooms;
  for (const Room* r : open) rooms.push_back(r->lobby_summary());
  json::object body;
  body["rooms"] = std::move(rooms);
  body["serverTime"] = iso8601(clock_.now_ms());
  return json_response(req, http::status::ok, body);
}

// Takes one request's worth of credit from the address's bucket and returns false if there is not
// enough. A limit of zero or less lets the request pass without touching the table. A refused
// request costs nothing, so retrying does not push the next free slot back.
bool HttpApi::take_token(std::unordered_map<std::string, Bucket>& buckets, const std::string& remote,
                         int per_minute, int burst) {
  if (per_minute <= 0) return true;
  // Credit is elapsed milliseconds times per_minute. With 10 a minute and a burst of 5, a full
  // bucket is 300'000 and five requests empty it; 6'000 ms later, 6'000 * 10 = 60'000 has come
  // back, enough for one more.
  constexpr std::int64_t kOne = 60'000;
  const std::int64_t full = kOne * burst;
  Millis t = clock_.now_ms();
  auto refill = [&](Bucket& b) {
    // The lower bound of zero means a clock that steps back takes no credit away; the cap at full
    // means a long idle time saves up no more than the burst.
    b.credit = std::min(full, b.credit + std::max<Millis>(0, t - b.at) * per_minute);
    b.at = t;
  };
  // Addresses whose bucket has filled up again are forgotten, so the table stays small.
  if (buckets.size() > 10'000)
    std::erase_if(buckets, [&](const auto& entry) {
      const Bucket& b = entry.second;
      return b.credit + std::max<Millis>(0, t - b.at) * per_minute >= full;
    });
  auto [it, fresh] = buckets.try_emplace(remote, Bucket{full, t});
  Bucket& b = it->second;
  refill(b);
  if (b.credit < kOne) return false;
  b.credit -= kOne;
  return true;
}

Response HttpApi::post_room(const Request& req, const std::string& remote) {
  boost::system::error_code ec;
  auto body = json::parse(req.body(), ec);
  if (ec) return error_response(req, http::status::bad_request, "INVALID_JSON", "The body is not JSON.");
  std::string error;
  auto settings = parse_room_settings(body, rng_, error);
  if (!settings) return error_response(req, http::status::bad_request, "INVALID_SETTINGS", error);
  // Settings are checked before a token is taken, so a malformed request does not use up the
  // address's allowance; one refused because the server is full does.
  if (!take_token(room_creations_, remote, config_.room_create_per_minute, config_.room_create_burst))
    return error_response(req, http::status::too_many_requests, "RATE_LIMITED",
                          "Too many rooms created from this address; try again in a minute.");
  if (hub_.room_count() >= config_.max_rooms)
    return error_response(req, http::status::service_unavailable, "ROOM_LIMIT", "The server has no room left.");
  const Room& room = hub_.create_room(*settings);
  json::object out;
  out["room_id"] = room.id();
  out["settings"] = settings->to_json();
  out["created_at"] = iso8601(room.created_at());
  return json_response(req, http::status::created, out);
}

// Reads the query string by hand into a ChartQuery. Empty values are accepted for the filters and
// the cursor but not for level and limit, and unknown names are ignored once they decode. A
// repeated filter takes its last value, and the first bad parameter ends the request with a 400.
Response HttpApi::get_charts(const Request& req) {
  std::string_view target(req.target().data(), req.target().size());
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) query = target.substr(q + 1);
  ChartQuery cq;
  std::optional<std::size_t> limit;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    bool ok1 = true, ok2 = true;
    std::string key = url_decode(part.substr(0, eq), ok1);
    std::string value = eq == std::string_view::npos ? std::string() : url_decode(part.substr(eq + 1), ok2);
    if (!ok1 || !ok2) return error_response(req, http::status::bad_request, "INVALID_QUERY", "Bad query encoding.");
    // Trimming lets level=+11 read as 11, since the plus has been decoded to a space.
    std::string v(trim(value));
    auto bad = [&](std::string_view what) {
      return error_response(req, http::status::bad_request, "INVALID_QUERY", std::string(what));
    };
    if (key == "play_style") {
      if (!v.empty() && !is_play_style(v)) return bad("play_style must be SP or DP.");
      cq.play_style = v;
    } else if (key == "level_filter") {
      if (!v.empty() && !is_level_filter(v)) return bad("level_filter must be ANY, LV8_10, LV10, LV11 or LV12.");
      cq.level_filter = v;
    } else if (key == "difficulty") {
      if (!v.empty() && !is_difficulty(v)) return bad("difficulty must be a difficulty name.");
      cq.difficulty = v;
    } else if (key == "keyword") {
      if (v.size() > 200) return bad("keyword is too long.");
      cq.keyword = v;
    } else if (key == "level" || key == "limit") {
      int n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return bad(key + " must be an integer.");
      if (key == "level") {
        if (n < 1 || n > 12) return bad("level must be 1 to 12.");
        cq.level = n;
      } else {
        if (n < 1) return bad("limit must be at least 1.");
        // Too large a limit is lowered, not refused: 200 becomes 50. Without the parameter a page
        // holds up to 10 charts.
        limit = static_cast<std::size_t>(std::min(n, 50));
      }
    } else if (key == "cursor") {
      if (v.empty()) continue;
      auto off = decode_cursor(v);
      if (!off) return bad("cursor is not one this server gave out.");
      cq.offset = *off;
    }
  }
  cq.limit = limit.value_or(10);
  auto page = hub_.catalog().query(cq);
  json::array charts;
  for (const Chart* c : page.charts) charts.push_back(chart_json(*c));
  json::object body;
  body["charts"] = std::move(charts);
  body["next_cursor"] = page.next_offset ? json::value(encode_cursor(*page.next_offset)) : json::value(nullptr);
  return json_response(req, http::status::ok, body);
}

Response HttpApi::post_feedback(const Request& req, const std::string& remote) {
  boost::system::error_code ec;
  auto body = json::parse(req.body(), ec);
  if (ec) return error_response(req, http::status::bad_request, "INVALID_JSON", "The body is not JSON.");
  auto bad = [&](std::string_view m) {
    return error_response(req, http::status::bad_request, "INVALID_FEEDBACK", m);
  };
  if (!body.is_object()) return bad("The report must be a JSON object.");
  const auto& o = body.as_object();
  auto* cat = o.if_contains("category");
  if (!cat || !cat->is_string() || (cat->get_string() != "bug" && cat->get_string() != "feature" &&
                                     cat->get_string() != "other"))
    return bad("category must be bug, feature or other.");
  auto* title = o.if_contains("title");
  // The title must have something besides whitespace, yet it is measured and stored as sent, so
  // padding counts toward the 400 bytes.
  if (!title || !title->is_string() || trim(title->get_string()).empty() || title->get_string().size() > 400)
    return bad("title must be a non-empty text.");
  auto* b = o.if_contains("body");
  if (!b || !b->is_object() || b->as_object().empty()) return bad("body must be an object with the report.");
  // A missing or null client is passed to the store as the JSON text null, so that argument is
  // valid JSON either way.
  json::value client = nullptr;
  if (auto* c = o.if_contains("client"); c && !c->is_null()) {
    if (!c->is_object()) return bad("client must be an object.");
    client = *c;
  }
  // Taken only after the report has passed its checks, so a mistyped one can be corrected at no
  // cost; a missing store is noticed later and does cost a token.
  if (!take_token(feedback_reports_, remote, config_.feedback_per_minute, config_.feedback_burst))
    return error_response(req, http::status::too_many_requests, "RATE_LIMITED",
                          "Too many reports from this address; try again in a minute.");
  Store* store = hub_.store();
  if (!store) return error_response(req, http::status::service_unavailable, "STORE_UNAVAILABLE", "No store.");
  auto id = store->add_feedback(iso8601(clock_.now_ms()), std::string(cat->get_string()),
                                 std::string(title->get_string()), json::serialize(*b), json::serialize(client),
                                 remote);
  json::object out;
  out["ok"] = true;
  out["id"] = id;
  return json_response(req, http::status::created, out);
}

}  // namespace corvana::arena
