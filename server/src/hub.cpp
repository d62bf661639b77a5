/*
 * Owns the rooms and carries socket traffic to them: on_ws_opened sends a challenge, on_ws_text
 * parses each message, and what a joined player sends goes on to its room. With a store, a join
 * takes a detour: the worker runs check_binding, then finish_join runs back on the loop and, on
 * success, sets the connection's player id, which later messages are checked against. Work that
 * comes back later finds its room by id, since tick may have erased it in the meantime. Shutdown
 * has to drain ended matches before it closes the rooms.
 */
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

// The reasons are views of string literals, so a verdict can be carried from the worker to the
// loop without keeping any text alive.
struct IdentityVerdict {
  std::optional<std::string_view> refused;
  bool proven = false;
};

// Checks a join's proof of its player id against the id's binding, binding an unbound id to
// the key that proved it (committed before the join is answered). Runs on the store worker.
IdentityVerdict check_binding(Store& store, const std::string& player_id, const JoinProof& proof,
                              const std::string& now) {
  try {
    const auto bound = store.bound_key(player_id);
    if (proof.state == JoinProof::State::Absent) {
      if (bound) return {"IDENTITY_REQUIRED"};
      return {};  // an id nobody proved yet: joins as before, unproven
    }
    // The stored key is compared even after a fresh bind, so the join counts as proven only if the
    // key bind_key reports is the proof's own. An Invalid proof must not come this far: on_ws_text
    // refuses it before the worker is asked.
    const std::string key = bound ? *bound : store.bind_key(player_id, proof.public_key, now);
    if (key != proof.public_key) return {"IDENTITY_MISMATCH"};
    return {std::nullopt, true};
  } catch (const std::exception& e) {
    // Refused rather than let in unbound: whether the id is bound is not known.
    std::cerr << "arena: a join's identity could not be checked in the store: " << e.what() << "\n";
    return {"IDENTITY_STORE_FAILED"};
  }
}

}  // namespace

Hub::Hub(const Config& config, const Clock& clock, Random& rng, ChartCatalog catalog, std::unique_ptr<Store> store)
    : config_(config), clock_(clock), rng_(rng), catalog_(std::move(catalog)), store_(std::move(store)) {
  // Without a store there is neither committer nor worker: rooms get no commit_ratings and joins
  // are answered at once. post_ is tested when a callback fires, not here, so it may be set after
  // construction.
  if (!store_) return;
  committer_ = std::make_unique<RatingCommitter>(*store_, [this] {
    if (post_) post_([this] { committer_->run_completed(); });
  });
  worker_ = std::make_unique<StoreWorker>(*store_, [this](std::function<void()> fn) {
    if (post_) post_(std::move(fn));
  });
}

const Room& Hub::create_room(const RoomSettings& settings) {
  std::string id;
  do {
    // Ten characters from an alphabet of 32 that leaves out l, o, 0 and 1, drawn again while the
    // id is in use; closed rooms hold theirs until tick erases them.
    id = random_text(rng_, "abcdefghijkmnpqrstuvwxyz23456789", 10);
  } while (rooms_.contains(id));
  RoomContext ctx{{config_.durations, clock_, rng_, catalog_}, {}};
  if (committer_)
    ctx.commit_ratings = [this](const std::string& room_id, RatedMatch match,
                                std::function<void(Room&, std::vector<RatingChange>)> committed) {
      committer_->submit(std::move(match), [this, room_id, committed = std::move(committed)](
                                               std::vector<RatingChange> changes) {
        // The room may be gone by the time the commit ends, so the callback keeps its id and not a
        // reference; for an erased room the result is dropped.
        if (auto it = rooms_.find(room_id); it != rooms_.end()) committed(*it->second, std::move(changes));
      });
    };
  auto [it, fresh] = rooms_.emplace(id, std::make_unique<Room>(id, settings, std::move(ctx)));
  return *it->second;
}

// Counts the failures of the last minute. Times are appended as they happen, so the oldest is at
// the front; with a limit of 10, the tenth failure blocks the address until the oldest is 60'000
// ms old. An emptied entry is removed from the map.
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

void Hub::finish_join(const PeerPtr& peer, const std::string& room_id, const std::string& player_id,
                      const json::object& payload, const std::string& remote, RoomConnection& conn,
                      std::optional<std::string_view> refused, bool proven) {
  std::string reason(refused.value_or(""));
  // The room is looked up here, not handed over by on_ws_text, as tick may have erased it while
  // the store was asked.
  auto it = rooms_.find(room_id);
  if (reason.empty() && it == rooms_.end()) reason = "ROOM_STATE_LOST";
  if (reason.empty()) {
    reason = it->second->join(peer, player_id, payload, proven);
    // Only a wrong code or token counts against the address. A refusal decided earlier does not
    // reach this point, so attempts made while blocked do not prolong the block.
    if (reason == "JOIN_CODE_INVALID" || reason == "MEMBER_TOKEN_MISMATCH") note_join_failure(remote);
  }
  if (reason.empty()) {
    conn.player_id = player_id;
    return;
  }
  json::object p;
  p["reason"] = reason;
  peer->deliver(
      std::make_shared<const std::string>(envelope_text("ROOM_JOIN_REJECTED", room_id, json::serialize(p), clock_.now_ms())));
}

// Returns true if a join is still under way: the caller must then hand in no further message until
// resume is called. False means the message has been dealt with.
bool Hub::on_ws_text(const PeerPtr& peer, const std::string& room_id, std::string_view text,
                     const std::string& remote, RoomConnection& conn, const std::function<void()>& resume) {
  // Every answer but a join's is given before this returns.
  auto send_error_ = [&](const PeerPtr& p, const std::string& r, std::string_view code, std::string_view message) {
    send_error(p, r, code, message);
    return false;
  };
  std::string& player_id = conn.player_id;
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  if (ec || !v.is_object()) return send_error_(peer, room_id, "INVALID_MESSAGE", "The message is not a JSON object.");
  const auto& env = v.as_object();
  auto* type = env.if_contains("type");
  auto* rid = env.if_contains("room_id");
  auto* pid = env.if_contains("player_id");
  auto* payload_v = env.if_contains("payload");
  if (!type || !type->is_string())
    return send_error_(peer, room_id, "INVALID_MESSAGE", "The message has no type.");
  std::string_view t = type->get_string();
  // Answered before the room and player checks, so a ping works before the join and after the room
  // is gone.
  if (t == "PING") {
    peer->deliver(std::make_shared<const std::string>(envelope_text("PONG", room_id, "{}", clock_.now_ms())));
    return false;
  }
  static const json::object empty;
  if (payload_v && !payload_v->is_object() && !payload_v->is_null())
    return send_error_(peer, room_id, "INVALID_MESSAGE", "payload must be an object.");
  const json::object& payload = payload_v && payload_v->is_object() ? payload_v->as_object() : empty;
  if (!rid || !rid->is_string() || rid->get_string() != room_id)
    return send_error_(peer, room_id, "ROOM_MISMATCH", "room_id does not name this connection's room.");
  if (!pid || !pid->is_string() || pid->get_string().empty() || pid->get_string().size() > kMaxPlayerId)
    return send_error_(peer, room_id, "INVALID_MESSAGE", "player_id must be a non-empty text.");
  std::string sender(pid->get_string());
  auto it = rooms_.find(room_id);
  if (t == "ROOM_JOIN") {
    if (!player_id.empty() && player_id != sender)
      return send_error_(peer, room_id, "PLAYER_MISMATCH", "This connection belongs to another player.");
    // One challenge per connection, taken by its first join whatever becomes of it: a proof
    // is good for one join only.
    const std::optional<std::string> challenge = std::exchange(conn.challenge, std::nullopt);
    std::optional<std::string_view> refused;
    if (it == rooms_.end()) refused = "ROOM_STATE_LOST";
    else if (join_blocked(remote)) refused = "TOO_MANY_ATTEMPTS";
    const JoinProof proof = refused ? JoinProof{} : read_join_proof(payload, room_id, sender, challenge);
    if (!refused && proof.state == JoinProof::State::Invalid) refused = "IDENTITY_PROOF_INVALID";
    if (refused || !worker_) {
      // Without a store nothing is bound; a valid proof still counts for this join.
      finish_join(peer, room_id, sender, payload, remote, conn, refused, proof.state == JoinProof::State::Valid);
      return false;
    }
    // The id's binding is looked up (and written, on its first proof) off the loop; the
    // connection reads nothing more until the join is answered.
    worker_->call([this, peer, room_id, sender, payload = json::object(payload), remote, &conn, resume, proof,
                   now = iso8601(clock_.now_ms())](Store& store) -> std::function<void()> {
      // check_binding runs in this capture, while still on the worker; the returned function is
      // the part that touches rooms_ and conn, on the loop. conn is held by reference and must
      // stay alive until resume has been called.
      return [this, peer, room_id, sender, payload, remote, &conn, resume,
              verdict = check_binding(store, sender, proof, now)] {
        finish_join(peer, room_id, sender, payload, remote, conn, verdict.refused, verdict.proven);
        resume();
      };
    });
    return true;
  }
  if (player_id.empty()) return send_error_(peer, room_id, "NOT_JOINED", "Send ROOM_JOIN first.");
  if (sender != player_id)
    return send_error_(peer, room_id, "PLAYER_MISMATCH", "player_id does not match the joined player.");
  if (it == rooms_.end())
    return send_error_(peer, room_id, "ROOM_STATE_LOST", "The room could not be recovered.");
  it->second->handle(peer, player_id, t, payload);
  return false;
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
    // With the default 600'000 ms, a room closed at T goes at the first tick from T + 600'000 on;
    // until then its id still finds it.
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
  if (worker_) worker_->stop();
  if (committer_) {
    // Finished commits are handed over while the rooms are still open, since the callback from
    // create_room looks them up in rooms_.
    committer_->finish();
    committer_->run_completed(true);
  }
  for (auto& [id, room] : rooms_) room->force_close("FORCE_CLOSED");
}

}  // namespace corvana::arena
