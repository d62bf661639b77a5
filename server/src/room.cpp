#include "room.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <map>

#include "json_text.hpp"
#include "room_messages.hpp"
#include "store.hpp"

namespace json = boost::json;

namespace corvana::arena {
namespace {

// A member's seat secret: 32 bytes from the kernel's CSPRNG, as hex.
std::string new_member_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for a member token");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Compares a presented token with the seat's in time that depends only on the lengths.
bool same_token(std::string_view presented, std::string_view expected) {
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ (i < presented.size() ? presented[i] : 0));
  return diff == 0 && !expected.empty();
}

constexpr std::size_t kRememberedRequests = 32;
constexpr std::size_t kMaxIdLength = 128;
constexpr std::int64_t kMaxMetric = 1'000'000;

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

const json::string* text(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? &v->get_string() : nullptr;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::optional<RoomSettings> parse_room_settings(const json::value& body, Random& rng, std::string& error) {
  if (!body.is_object()) {
    error = "Room settings must be a JSON object.";
    return std::nullopt;
  }
  const auto& o = body.as_object();
  RoomSettings s;
  auto choice = [&](std::string_view key, std::initializer_list<std::string_view> allowed,
                    std::string& out) -> bool {
    auto* t = text(o, key);
    if (t)
      for (auto a : allowed)
        if (*t == a) {
          out = std::string(a);
          return true;
        }
    error = std::string(key) + " must be one of";
    for (auto a : allowed) error += " " + std::string(a);
    error += ".";
    return false;
  };
  if (!choice("visibility", {"PUBLIC", "PRIVATE"}, s.visibility) || !choice("mode", {"ARENA", "BPL"}, s.mode) ||
      !choice("win_metric", {"SCORE", "MISSCOUNT"}, s.win_metric) || !choice("play_style", {"SP", "DP"}, s.play_style) ||
      !choice("level_filter", {"ANY", "LV8_10", "LV10", "LV11", "LV12"}, s.level_filter))
    return std::nullopt;
  if (auto* v = o.if_contains("room_comment"); v && !v->is_null()) {
    if (!v->is_string() || code_points(v->get_string()) > 80) {
      error = "room_comment must be a text of at most 80 characters.";
      return std::nullopt;
    }
    for (unsigned char c : std::string_view(v->get_string()))
      if (c < 0x20 || c == 0x7F) {
        error = "room_comment must not contain control characters.";
        return std::nullopt;
      }
    s.room_comment = std::string(v->get_string());
  }
  auto mp = integer_field(o, "max_players");
  if (!mp || *mp < 2 || *mp > 4) {
    error = "max_players must be 2, 3 or 4.";
    return std::nullopt;
  }
  s.max_players = static_cast<int>(*mp);
  if (s.mode == "BPL" && s.max_players != 2) {
    error = "max_players must be 2 in BPL.";
    return std::nullopt;
  }
  if (auto* v = o.if_contains("join_code"); v && !v->is_null()) {
    if (!v->is_string()) {
      error = "join_code must be a text or null.";
      return std::nullopt;
    }
    std::string code(trim(v->get_string()));
    if (!code.empty()) {
      bool ok = code.size() == 8 && std::all_of(code.begin(), code.end(), [](char c) {
                  return kJoinCodeAlphabet.find(c) != std::string_view::npos;
                });
      if (!ok) {
        error = "join_code must be 8 characters of " + std::string(kJoinCodeAlphabet) + ".";
        return std::nullopt;
      }
      s.join_code = code;
    }
  }
  // The creator of a public room connects without a code, so a public room never has one.
  if (s.visibility == "PUBLIC") s.join_code.reset();
  if (s.visibility == "PRIVATE" && !s.join_code) s.join_code = random_text(rng, kJoinCodeAlphabet, 8);
  return s;
}

Room::Room(std::string id, RoomSettings settings, RoomContext ctx)
    : ctx_(ctx) {
  r_.id = std::move(id);
  r_.settings = std::move(settings);
  r_.created_at = ctx.clock.now_ms();
  r_.ready_check_deadline = r_.created_at + ctx_.config.durations.ready_check;
}

// Every change of phase passes here; a transition the room does not allow is a server bug.
void Room::transition(RoomState to) { enter_phase(r_, to, now(), ctx_.config.durations); }

std::string Room::next_event_id() { return r_.id + ":" + std::to_string(++event_counter_); }

void Room::send(const PeerPtr& peer, std::string_view type, const json::object& payload) {
  send_text(peer, type, json::serialize(payload));
}

void Room::send_text(const PeerPtr& peer, std::string_view type, std::string_view payload_json) {
  send_message(peer, envelope_text(type, r_.id, payload_json, now()));
}

void Room::send_message(const PeerPtr& peer, std::string text) {
  if (peer) peer->deliver(std::make_shared<const std::string>(std::move(text)));
}

void Room::send_error(const PeerPtr& peer, std::string_view code, std::string_view message) {
  send(peer, "ERROR", error_payload(code, message));
}

void Room::broadcast(std::string_view type, const json::object& payload) {
  broadcast_text(type, json::serialize(payload));
}

// One text for every member: the message is serialized once per change, not per member.
void Room::broadcast_text(std::string_view type, std::string_view payload_json) {
  auto text = std::make_shared<const std::string>(envelope_text(type, r_.id, payload_json, now()));
  for (const auto& m : r_.members)
    if (auto peer = peer_of(m.player_id)) peer->deliver(text);
}

void Room::broadcast_snapshot() {
  auto text = std::make_shared<const std::string>(snapshot_message("ROOM_UPDATED"));
  for (const auto& m : r_.members)
    if (auto peer = peer_of(m.player_id)) peer->deliver(text);
}

std::string Room::snapshot_message(std::string_view type, std::string_view member_token) {
  return snapshots_.message(r_, ctx_.config.durations.soft_ttl, now(), type, member_token);
}

PeerPtr Room::peer_of(const std::string& player_id) const {
  auto it = peers_.find(player_id);
  return it == peers_.end() ? nullptr : it->second;
}

void Room::attach(MemberState& m, PeerPtr peer) {
  m.connected = static_cast<bool>(peer);
  if (peer) peers_[m.player_id] = std::move(peer);
  else peers_.erase(m.player_id);
}

void Room::detach(MemberState& m) { attach(m, nullptr); }

bool Room::seen_request(MemberState& m, const PeerPtr& peer, const json::object& payload) {
  auto* rid = text(payload, "request_id");
  if (!rid) return false;
  if (std::find(m.handled_requests.begin(), m.handled_requests.end(), std::string_view(*rid)) ==
      m.handled_requests.end())
    return false;
  // A repeat of a request already applied: acknowledge with the current state, change nothing.
  send_message(peer, snapshot_message("STATE_SNAPSHOT"));
  return true;
}

void Room::remember_request(MemberState& m, const json::object& payload) {
  auto* rid = text(payload, "request_id");
  if (!rid || rid->empty() || rid->size() > kMaxIdLength) return;
  m.handled_requests.emplace_back(*rid);
  if (m.handled_requests.size() > kRememberedRequests) m.handled_requests.pop_front();
}

std::string Room::join(const PeerPtr& peer, const std::string& player_id, const json::object& payload) {
  if (r_.state == RoomState::Closed) return "ROOM_CLOSED";
  auto* name = text(payload, "display_name");
  std::string display_name = name ? std::string(trim(*name)) : std::string();
  if (!valid_display_name(display_name)) return "INVALID_DISPLAY_NAME";
  auto* source = text(payload, "source");
  if (!source || (*source != "inf_daken_counter" && *source != "inf-notebook")) return "INVALID_SOURCE";
  if (r_.settings.join_code) {
    auto* code = text(payload, "join_code");
    if (!code || trim(*code) != *r_.settings.join_code) return "JOIN_CODE_INVALID";
  }
  Millis t = now();
  MemberState* joined = r_.member(player_id);
  if (MemberState* m = joined) {
    // A member coming back (reconnect or second tab) proves the seat with the token its
    // first join received; then the newest connection wins. A player id alone is public
    // (snapshots carry it), so it must never be enough to take a seat over.
    auto* token = text(payload, "member_token");
    if (!token || !same_token(*token, m->member_token)) return "MEMBER_TOKEN_MISMATCH";
    if (m->left) return "INVALID_STATE";
    if (auto old = peer_of(m->player_id); old && old != peer)
      old->close_after_flush(1000, "Replaced by a newer connection.");
    attach(*m, peer);
    m->display_name = display_name;
    m->source = std::string(*source);
    m->left_at.reset();
    m->rejoin_until.reset();
  } else {
    if (r_.state != RoomState::Lobby) return "INVALID_STATE";
    if (static_cast<int>(r_.members.size()) >= r_.settings.max_players) return "ROOM_FULL";
    MemberState fresh;
    fresh.player_id = player_id;
    fresh.display_name = display_name;
    fresh.source = std::string(*source);
    fresh.joined_at = t;
    fresh.join_seq = ++join_counter_;
    fresh.member_token = new_member_token();
    if (r_.members.empty() || r_.host_id.empty()) r_.host_id = player_id;
    r_.members.push_back(std::move(fresh));
    joined = &r_.members.back();
    attach(*joined, peer);
  }
  send_message(peer, snapshot_message("ROOM_JOIN_ACCEPTED", joined->member_token));
  broadcast_snapshot();
  return {};
}

void Room::disconnected(const PeerPtr& peer, const std::string& player_id) {
  MemberState* m = r_.member(player_id);
  if (!m || peer_of(player_id) != peer) return;
  detach(*m);
  if (r_.state == RoomState::Closed) return;
  Millis t = now();
  m->left_at = t;
  if (!m->left) m->rejoin_until = t + ctx_.config.durations.rejoin;
  // A match cannot start with a guest away, so the lobby shows that guest as not ready
  // rather than offering a start that would be refused; back, the guest readies again.
  if (r_.state == RoomState::Lobby && !r_.is_host(player_id)) m->ready = false;
  broadcast_snapshot();
}

void Room::remove_member(const std::string& player_id) {
  drop_member(r_, player_id);
  peers_.erase(player_id);
}

void Room::on_leave(MemberState& m) {
  std::string id = m.player_id;
  bool was_host = r_.is_host(id);
  switch (r_.state) {
    case RoomState::Lobby:
    case RoomState::Result:
      detach(m);
      remove_member(id);
      if (r_.members.empty()) {
        close("ROOM_EMPTY");
        return;
      }
      if (was_host) hand_over_host(r_);
      broadcast_snapshot();
      return;
    case RoomState::Picking:
    case RoomState::Playing:
      if (was_host) {
        close("HOST_ABORTED");
        return;
      }
      detach(m);
      m.left = true;
      m.left_at = now();
      m.rejoin_until.reset();
      if (r_.state == RoomState::Picking) {
        remove_member(id);
        if (!picking_viable(r_)) {
          close("PICKING_ABORTED");
          return;
        }
        broadcast_snapshot();
        if (static_cast<std::size_t>(r_.picks.size()) == r_.members.size() && r_.settings.mode == "ARENA") freeze_picks();
        return;
      }
      broadcast_snapshot();
      if (round_complete(r_)) end_round({});
      return;
    case RoomState::Closed: return;
  }
}

void Room::handle(const PeerPtr& peer, const std::string& player_id, std::string_view type,
                  const json::object& payload) {
  MemberState* m = r_.member(player_id);
  if (!m || peer_of(player_id) != peer) {
    send_error(peer, "NOT_JOINED", "Join the room before sending room actions.");
    return;
  }
  if (type == "STATE_GET") {
    send_message(peer, snapshot_message("STATE_SNAPSHOT"));
    return;
  }
  if (r_.state == RoomState::Closed) {
    send_error(peer, "ROOM_CLOSED", "The room is closed.");
    return;
  }
  if (type == "ROOM_LEAVE") return on_leave(*m);
  if (type == "READY_SET") return on_ready(*m, payload, peer);
  if (type == "START_MATCH") return on_start(*m, payload, peer);
  if (type == "PICK_SUBMIT") return on_pick(*m, payload, peer);
  if (type == "RESULT_SUBMIT") return on_result(*m, payload, peer);
  if (type == "SKIP_SELF") return on_skip(*m, payload, peer, false);
  if (type == "SKIP_HOST_ASSIGN") return on_skip(*m, payload, peer, true);
  if (type == "FORCE_ADVANCE") return on_force_advance(*m, payload, peer);
  if (type == "RETURN_TO_LOBBY") return on_return_to_lobby(*m, payload, peer);
  send_error(peer, "UNKNOWN_TYPE", "Unknown message type.");
}

void Room::on_ready(MemberState& m, const json::object& payload, const PeerPtr& peer) {
  auto* v = payload.if_contains("ready");
  if (!v || !v->is_bool()) return send_error(peer, "INVALID_PAYLOAD", "ready must be a boolean.");
  if (r_.state != RoomState::Lobby) return send_error(peer, "INVALID_STATE", "Ready can only change in the lobby.");
  bool ready = r_.is_host(m.player_id) ? true : v->get_bool();
  bool changed = m.ready != ready;
  m.ready = ready;
  broadcast("READY_STATUS_CHANGED", ready_changed_payload(m.player_id, ready));
  if (changed) broadcast_snapshot();
}

void Room::on_start(MemberState& m, const json::object& payload, const PeerPtr& peer) {
  if (!r_.is_host(m.player_id)) return send_error(peer, "NOT_HOST", "Only the host can start the match.");
  if (seen_request(m, peer, payload)) return;
  auto reject = [&](std::string_view reason) { send(peer, "START_MATCH_REJECTED", rejection_payload(reason)); };
  if (auto refusal = start_refusal(r_)) return reject(*refusal);
  remember_request(m, payload);
  transition(RoomState::Picking);
  broadcast("ROOM_NOTIFICATION", match_found_payload(next_event_id(), now()));
  broadcast_snapshot();
}

void Room::on_pick(MemberState& m, const json::object& payload, const PeerPtr& peer) {
  if (seen_request(m, peer, payload)) return;
  auto reject = [&](std::string_view reason) { send(peer, "PICK_REJECTED", rejection_payload(reason)); };
  if (r_.state != RoomState::Picking) return reject("INVALID_STATE");
  auto* key_text = text(payload, "pick_chart_key");
  if (!key_text || key_text->size() > 1024) return reject("INVALID_CHART_KEY");
  auto key = parse_chart_key(*key_text);
  if (!key) return reject("INVALID_CHART_KEY");
  const Chart* chart = ctx_.catalog.find(key->chart_key());
  if (!chart) return reject("CHART_NOT_FOUND");
  if (auto refusal = pick_refusal(r_, m.player_id, *chart)) return reject(*refusal);
  remember_request(m, payload);
  apply_pick(r_, m.player_id, chart->chart_key, now());
  broadcast("PICK_ACCEPTED", pick_accepted_payload(m.player_id, chart->chart_key));
  if (picks_complete(r_)) return freeze_picks();
  broadcast_snapshot();
}

void Room::freeze_picks() {
  auto rounds = plan_rounds(r_, ctx_.catalog, ctx_.rng);
  if (!rounds) {
    close("PICKING_ABORTED");
    return;
  }
  freeze_rounds(r_, *rounds, now());
  transition(RoomState::Playing);
  broadcast("PICK_FROZEN", picks_frozen_payload(r_.frozen));
  begin_round(0, now() + ctx_.config.durations.first_round_lead);
}

void Room::begin_round(int index, Millis starts_at) {
  r_.current = CurrentRound{index, starts_at, {}};
  r_.frozen.at(index).started_at = starts_at;
  broadcast("ROUND_BEGIN", round_begin_payload(index, starts_at));
  broadcast_snapshot();
}

void Room::on_result(MemberState& m, const json::object& payload, const PeerPtr& peer) {
  if (seen_request(m, peer, payload)) return;
  if (!round_in_play(r_)) return send_error(peer, "INVALID_STATE", "No round is being played.");
  auto idx = integer_field(payload, "round_index");
  if (!idx || *idx != r_.current->index)
    return send_error(peer, "RESULT_KEY_MISMATCH", "The result is not for the current round.");
  auto* observed = payload.if_contains("observed_key");
  const Chart& expected = *r_.frozen.at(r_.current->index).chart;
  bool key_ok = observed && observed->is_object();
  if (key_ok) {
    const auto& ok = observed->as_object();
    auto* ps = text(ok, "play_style");
    auto* df = text(ok, "difficulty");
    auto* tk = text(ok, "title_search_key");
    key_ok = ps && df && tk && trim(*ps) == expected.play_style && trim(*df) == expected.difficulty &&
             trim(*tk) == expected.title_search_key;
  }
  if (!key_ok) return send_error(peer, "RESULT_KEY_MISMATCH", "The result is for another chart than this round's.");
  auto metric = integer_field(payload, "metric_value");
  if (!metric || *metric < 0 || *metric > kMaxMetric)
    return send_error(peer, "INVALID_PAYLOAD", "metric_value must be a non-negative integer.");
  std::optional<json::object> meta;
  std::string meta_json;
  if (auto* sm = payload.if_contains("source_meta"); sm && !sm->is_null()) {
    if (!sm->is_object()) return send_error(peer, "INVALID_PAYLOAD", "source_meta must be an object.");
    meta = sm->as_object();
    meta_json = json::serialize(*meta);
  }
  if (has_confirmed(r_, m.player_id))
    return send_error(peer, "ROUND_ALREADY_CONFIRMED", "Your result for this round is already confirmed.");
  remember_request(m, payload);
  confirm({r_.current->index, m.player_id, "PLAYED", *metric, std::nullopt, now(), "SELF", std::move(meta),
           std::move(meta_json)});
}

void Room::on_skip(MemberState& m, const json::object& payload, const PeerPtr& peer, bool by_host) {
  if (by_host && !r_.is_host(m.player_id)) return send_error(peer, "NOT_HOST", "Only the host can skip for a player.");
  if (seen_request(m, peer, payload)) return;
  if (!round_in_play(r_)) return send_error(peer, "INVALID_STATE", "No round is being played.");
  auto idx = integer_field(payload, "round_index");
  if (!idx || *idx != r_.current->index)
    return send_error(peer, "INVALID_STATE", "The skip is not for the current round.");
  auto* reason = text(payload, "reason");
  if (!reason || (*reason != "UNOWNED" && *reason != "TECH" && *reason != "OTHER"))
    return send_error(peer, "INVALID_PAYLOAD", "reason must be UNOWNED, TECH or OTHER.");
  std::string target = m.player_id;
  if (by_host) {
    auto* t = text(payload, "target_player_id");
    target = t ? std::string(*t) : std::string();
    if (!host_may_skip(r_, target, now()))
      return send_error(peer, "HOST_SKIP_LOCKED", "This player's round cannot be skipped now.");
  } else if (has_confirmed(r_, target)) {
    return send_error(peer, "ROUND_ALREADY_CONFIRMED", "Your result for this round is already confirmed.");
  }
  remember_request(m, payload);
  confirm({r_.current->index, target, "SKIPPED", std::nullopt, std::string(*reason), now(), by_host ? "HOST" : "SELF",
           std::nullopt, {}});
}

void Room::on_force_advance(MemberState& m, const json::object& payload, const PeerPtr& peer) {
  if (!r_.is_host(m.player_id)) return send_error(peer, "NOT_HOST", "Only the host can force the round to end.");
  if (seen_request(m, peer, payload)) return;
  if (!force_advance_open(r_, now(), ctx_.config.durations))
    return send_error(peer, "INVALID_STATE", "The round can only be forced to end while in play.");
  remember_request(m, payload);
  end_round(unconfirmed(r_));
}

void Room::confirm(Confirmation c) {
  auto payload = confirmation_payload(c);
  r_.current->confirmed.push_back(std::move(c));
  broadcast_text("PLAYER_ROUND_CONFIRMED", payload);
  broadcast_snapshot();
  if (round_complete(r_)) end_round({});
}

// The steps of a round's end: time out whoever has not confirmed, record the round, then
// begin the next one or finish the match.
void Room::end_round(const std::vector<std::string>& forced) {
  Millis t = now();
  auto timed_out = time_out_unconfirmed(r_, t);
  for (const auto& c : timed_out) broadcast_text("PLAYER_ROUND_CONFIRMED", confirmation_payload(c));
  if (!forced.empty()) {
    std::vector<std::string> ids;
    for (const auto& c : timed_out) ids.push_back(c.player_id);
    broadcast("FORCE_ADVANCE_APPLIED", force_advance_payload(r_.current->index, ids));
  }
  int index = r_.current->index;
  auto next = end_current_round(r_);
  broadcast("ROUND_ENDED", round_ended_payload(index));
  if (next) return begin_round(*next, t + ctx_.config.durations.result_phase);
  finish_match();
}

// Rates a decided match and queues its changes in the store; nullopt when the match is not
// rated.
std::optional<std::vector<RatingChange>> Room::rate(const MatchOutcome& outcome) {
  if (!ctx_.store || !match_ratable(r_)) return std::nullopt;
  std::string series = rating_series(r_.settings);
  std::map<std::string, int> before;
  for (const auto& id : outcome.order) before[id] = ctx_.store->rating(id, series);
  auto changes = rate_match(outcome, before);
  ctx_.store->queue_ratings(series, r_.id, iso8601(now()), changes);
  return changes;
}

// A finished match: decide it, rate it, write its summary, and announce it.
void Room::finish_match() {
  MatchOutcome outcome = decide_match(r_);
  auto ratings = rate(outcome);
  auto result = std::make_shared<MatchResult>(
      summarise_match(r_, outcome, ratings.has_value(), std::move(ratings).value_or(std::vector<RatingChange>{})));
  transition(RoomState::Result);
  // A result shown is a result kept: a rated match is announced only once its ratings and
  // history are committed, so a crash in between loses an unannounced match, never an
  // announced one.
  auto announce = [result](Room& room) {
    if (room.r_.state != RoomState::Result || room.r_.result_ready) return;
    room.r_.result_ready = true;
    for (const auto& m : room.r_.members)
      if (auto peer = room.peer_of(m.player_id))
        room.send_text(peer, "RESULT_READY", result_ready_payload(room.r_, *result, m.player_id));
    room.broadcast_snapshot();
  };
  if (result->rated && ctx_.after_commit) ctx_.after_commit(r_.id, std::move(announce));
  else announce(*this);
}

void Room::on_return_to_lobby(MemberState& m, const json::object& payload, const PeerPtr& peer) {
  if (!r_.is_host(m.player_id)) return send_error(peer, "NOT_HOST", "Only the host can return to the lobby.");
  if (seen_request(m, peer, payload)) return;
  if (r_.state != RoomState::Result || !r_.result_ready)
    return send_error(peer, "INVALID_STATE", "The match has not finished.");
  remember_request(m, payload);
  // Members who left during the match do not come back to the new lobby.
  std::vector<std::string> gone;
  for (const auto& x : r_.members)
    if (x.left) gone.push_back(x.player_id);
  for (const auto& id : gone) remove_member(id);
  for (auto& x : r_.members) x.ready = r_.is_host(x.player_id);
  transition(RoomState::Lobby);
  broadcast_snapshot();
}

void Room::close(std::string_view reason) {
  if (r_.state == RoomState::Closed) return;
  r_.close_reason = std::string(reason);
  transition(RoomState::Closed);
  broadcast("ROOM_CLOSED", room_closed_payload(reason, *r_.closed_at, r_.result_ready, next_event_id()));
  broadcast_snapshot();
  for (auto& m : r_.members)
    if (auto peer = peer_of(m.player_id)) {
      peer->close_after_flush(1000, "Room closed.");
      detach(m);
    }
}

void Room::force_close(std::string_view reason) { close(reason); }

void Room::tick() {
  if (r_.state == RoomState::Closed) return;
  Millis t = now();
  if (auto reason = passed_deadline(r_, t)) return close(*reason);
  for (const auto& id : rejoin_expired(r_, t)) {
    MemberState* m = r_.member(id);
    if (!m) continue;
    if (r_.is_host(id) && r_.state != RoomState::Result) return close("HOST_DISCONNECTED");
    m->rejoin_until.reset();
    if (r_.state == RoomState::Lobby || r_.state == RoomState::Result || r_.state == RoomState::Picking) {
      if (r_.is_host(id)) {
        remove_member(id);
        hand_over_host(r_);
      } else {
        remove_member(id);
      }
      if (r_.members.empty()) return close("ROOM_EMPTY");
      if (r_.state == RoomState::Picking && !picking_viable(r_)) return close("PICKING_ABORTED");
    } else {
      m->left = true;  // PLAYING: kept for the results, timed out from now on
    }
    broadcast_snapshot();
    if (r_.state == RoomState::Playing && round_complete(r_)) return end_round({});
    if (r_.state == RoomState::Picking && r_.settings.mode == "ARENA" && r_.picks.size() == r_.members.size())
      return freeze_picks();
  }
  if (picking_due(r_, t)) return freeze_picks();
  if (round_overdue(r_, t, ctx_.config.durations)) return end_round({});
}

}  // namespace corvana::arena
