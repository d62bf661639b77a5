#include "hub.hpp"

#include <functional>
#include <iostream>
#include <utility>

#include "join_identity.hpp"
#include "json_text.hpp"

namespace json = boost::json;

namespace corvana::arena {
namespace {

constexpr std::size_t kMaxPlayerId = 128;
constexpr Millis kJoinFailureWindow = 60'000;

}  // namespace

Hub::Hub(const Config& config, const Clock& clock, Random& rng, ChartCatalog catalog, std::unique_ptr<Store> store)
    : config_(config), clock_(clock), rng_(rng), catalog_(std::move(catalog)), store_(std::move(store)) {
  if (store_)
    committer_ = std::make_unique<RatingCommitter>(*store_, [this] {
      if (post_) post_([this] { committer_->run_completed(); });
    });
}

const Room& Hub::create_room(const RoomSettings& settings) {
  std::string id;
  do {
    id = random_text(rng_, "abcdefghijkmnpqrstuvwxyz23456789", 10);
  } while (rooms_.contains(id));
  RoomContext ctx{{config_.durations, clock_, rng_, catalog_}, {}};
  if (committer_)
    ctx.commit_ratings = [this](const std::string& room_id, RatedMatch match,
                                std::function<void(Room&, std::vector<RatingChange>)> committed) {
      committer_->submit(std::move(match), [this, room_id, committed = std::move(committed)](
                                               std::vector<RatingChange> changes) {
        if (auto it = rooms_.find(room_id); it != rooms_.end()) committed(*it->second, std::move(changes));
      });
    };
  auto [it, fresh] = rooms_.emplace(id, std::make_unique<Room>(id, settings, std::move(ctx)));
  return *it->second;
}

bool Hub::join_blocked(const std::string& remote) {
  auto it = join_failures_.find(remote);
  if (it == join_failures_.end()) return false;
  Millis t = clock_.now_ms();
  while (!it->second.empty() && t - it->second.front() >= kJoinFailureWindow) it->second.pop_front();
  if (it->second.empty()) {
    join_failures_.erase(it);
    return false;
  }
  return static_cast<int>(it->second.size()) >= config_.join_failures_per_minute;
}

void Hub::note_join_failure(const std::string& remote) { join_failures_[remote].push_back(clock_.now_ms()); }

void Hub::send_error(const PeerPtr& peer, const std::string& room_id, std::string_view code,
                     std::string_view message) {
  json::object p;
  p["code"] = code;
  p["message"] = message;
  peer->deliver(std::make_shared<const std::string>(envelope_text("ERROR", room_id, json::serialize(p), clock_.now_ms())));
}

std::string Hub::on_ws_opened(const PeerPtr& peer, const std::string& room_id) {
  std::string challenge = new_join_challenge();
  json::object p;
  p["challenge"] = challenge;
  peer->deliver(
      std::make_shared<const std::string>(envelope_text("JOIN_CHALLENGE", room_id, json::serialize(p), clock_.now_ms())));
  return challenge;
}

std::optional<std::string_view> Hub::check_identity(const std::string& room_id, const std::string& player_id,
                                                    const json::object& payload,
                                                    const std::optional<std::string>& challenge, bool& proven) {
  proven = false;
  const JoinProof proof = read_join_proof(payload, room_id, player_id, challenge);
  if (proof.state == JoinProof::State::Invalid) return "IDENTITY_PROOF_INVALID";
  if (!store_) {
    // Without a store nothing is bound; a valid proof still counts for this join.
    proven = proof.state == JoinProof::State::Valid;
    return std::nullopt;
  }
  try {
    const auto bound = store_->bound_key(player_id);
    if (proof.state == JoinProof::State::Absent) {
      if (bound) return "IDENTITY_REQUIRED";
      return std::nullopt;  // an id nobody proved yet: joins as before, unproven
    }
    // The first proof of an id binds it, on disk before the join is answered.
    const std::string key = bound ? *bound : store_->bind_key(player_id, proof.public_key, iso8601(clock_.now_ms()));
    if (key != proof.public_key) return "IDENTITY_MISMATCH";
  } catch (const std::exception& e) {
    // Refused rather than let in unbound: whether the id is bound is not known.
    std::cerr << "arena: a join's identity could not be checked in the store: " << e.what() << "\n";
    return "IDENTITY_STORE_FAILED";
  }
  proven = true;
  return std::nullopt;
}

void Hub::on_ws_text(const PeerPtr& peer, const std::string& room_id, std::string_view text,
                     const std::string& remote, RoomConnection& conn) {
  std::string& player_id = conn.player_id;
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  if (ec || !v.is_object()) return send_error(peer, room_id, "INVALID_MESSAGE", "The message is not a JSON object.");
  const auto& env = v.as_object();
  auto* type = env.if_contains("type");
  auto* rid = env.if_contains("room_id");
  auto* pid = env.if_contains("player_id");
  auto* payload_v = env.if_contains("payload");
  if (!type || !type->is_string())
    return send_error(peer, room_id, "INVALID_MESSAGE", "The message has no type.");
  std::string_view t = type->get_string();
  if (t == "PING") {
    peer->deliver(std::make_shared<const std::string>(envelope_text("PONG", room_id, "{}", clock_.now_ms())));
    return;
  }
  static const json::object empty;
  if (payload_v && !payload_v->is_object() && !payload_v->is_null())
    return send_error(peer, room_id, "INVALID_MESSAGE", "payload must be an object.");
  const json::object& payload = payload_v && payload_v->is_object() ? payload_v->as_object() : empty;
  if (!rid || !rid->is_string() || rid->get_string() != room_id)
    return send_error(peer, room_id, "ROOM_MISMATCH", "room_id does not name this connection's room.");
  if (!pid || !pid->is_string() || pid->get_string().empty() || pid->get_string().size() > kMaxPlayerId)
    return send_error(peer, room_id, "INVALID_MESSAGE", "player_id must be a non-empty text.");
  std::string sender(pid->get_string());
  auto it = rooms_.find(room_id);
  if (t == "ROOM_JOIN") {
    auto reject = [&](std::string_view reason) {
      json::object p;
      p["reason"] = reason;
      peer->deliver(std::make_shared<const std::string>(
          envelope_text("ROOM_JOIN_REJECTED", room_id, json::serialize(p), clock_.now_ms())));
    };
    if (!player_id.empty() && player_id != sender)
      return send_error(peer, room_id, "PLAYER_MISMATCH", "This connection belongs to another player.");
    // One challenge per connection, taken by its first join whatever becomes of it: a proof
    // is good for one join only.
    const std::optional<std::string> challenge = std::exchange(conn.challenge, std::nullopt);
    if (it == rooms_.end()) return reject("ROOM_STATE_LOST");
    if (join_blocked(remote)) return reject("TOO_MANY_ATTEMPTS");
    bool proven = false;
    if (auto refused = check_identity(room_id, sender, payload, challenge, proven)) return reject(*refused);
    std::string reason = it->second->join(peer, sender, payload, proven);
    if (reason == "JOIN_CODE_INVALID" || reason == "MEMBER_TOKEN_MISMATCH") note_join_failure(remote);
    if (!reason.empty()) return reject(reason);
    player_id = sender;
    return;
  }
  if (player_id.empty()) return send_error(peer, room_id, "NOT_JOINED", "Send ROOM_JOIN first.");
  if (sender != player_id)
    return send_error(peer, room_id, "PLAYER_MISMATCH", "player_id does not match the joined player.");
  if (it == rooms_.end())
    return send_error(peer, room_id, "ROOM_STATE_LOST", "The room could not be recovered.");
  it->second->handle(peer, player_id, t, payload);
}

void Hub::on_ws_closed(const PeerPtr& peer, const std::string& room_id, const std::string& player_id) {
  if (player_id.empty()) return;
  auto it = rooms_.find(room_id);
  if (it != rooms_.end()) it->second->disconnected(peer, player_id);
}

void Hub::tick() {
  Millis t = clock_.now_ms();
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    Room& r = *it->second;
    r.tick();
    if (r.state() == RoomState::Closed && r.closed_at() && t - *r.closed_at() >= config_.durations.closed_retention) {
      it = rooms_.erase(it);
    } else {
      ++it;
    }
  }
  if (committer_) committer_->run_completed();
}

void Hub::shutdown() {
  // Matches that ended are committed and announced before the rooms close.
  if (committer_) {
    committer_->finish();
    committer_->run_completed();
  }
  for (auto& [id, room] : rooms_) room->force_close("FORCE_CLOSED");
}

}  // namespace corvana::arena
