/*
 * Turns the events of the room's state machine into messages on its members' connections. Each
 * entry point runs the machine and hands the returned events to deliver(), which applies them in
 * order; the machine has made its changes before the first one is sent. peers_ decides who hears a
 * broadcast and changes while events are applied, so their order decides who receives what. A
 * match's end is announced within the same call when it is unrated, and otherwise from the
 * callback given to commit_ratings.
 */
#include "room.hpp"

#include <type_traits>
#include <utility>

#include "json_text.hpp"

namespace json = boost::json;

namespace corvana::arena {

namespace ev = room_event;

Room::Room(std::string id, RoomSettings settings, RoomContext ctx)
    : ctx_(ctx),
      machine_(std::move(id), std::move(settings), ctx.machine) {}

PeerPtr Room::peer_of(const std::string& player_id) const {
  auto it = peers_.find(player_id);
  return it == peers_.end() ? nullptr : it->second;
}

void Room::send(const PeerPtr& peer, std::string_view type, const json::object& payload) {
  send_text(peer, type, json::serialize(payload));
}

void Room::send_text(const PeerPtr& peer, std::string_view type, std::string_view payload_json) {
  send_message(peer, envelope_text(type, id(), payload_json, now()));
}

// A null peer is skipped here, so events that answer the sender may be applied when there is none,
// as after tick() or a lost connection.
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
  auto text = std::make_shared<const std::string>(envelope_text(type, id(), payload_json, now()));
  for (const auto& [player_id, peer] : peers_) peer->deliver(text);
}

// The room comes from the event and not from record(), which already shows the changes of later
// events in the same list; the event's copy shows the room as it was at that step.
std::string Room::snapshot_message(const RoomRecord& room, std::string_view type, std::string_view member_token) {
  return snapshots_.message(room, ctx_.machine.durations.soft_ttl, now(), type, member_token);
}

std::string Room::join(const PeerPtr& peer, const std::string& player_id, const json::object& payload,
                       bool proven) {
  // A refusal is the machine's first event when there is one, because join() there checks
  // everything before it queues anything else. It is returned without going through deliver(), so
  // peers_ stays as it was.
  auto events = machine_.join(player_id, payload, proven);
  if (!events.empty())
    if (auto* refused = std::get_if<ev::JoinRefused>(&events.front())) return refused->reason;
  deliver(events, peer);
  return {};
}

void Room::handle(const PeerPtr& peer, const std::string& player_id, std::string_view type,
                  const json::object& payload) {
  // Only the member's current connection speaks for it.
  if (!record().member(player_id) || peer_of(player_id) != peer)
    return send_error(peer, "NOT_JOINED", kNotJoinedMessage);
  deliver(machine_.handle(player_id, type, payload), peer);
}

// A connection that was replaced by a newer one also ends up here when it closes. The comparison
// with peer_of() ignores it, or its end would mark a member as away who is still connected through
// the new one.
void Room::disconnected(const PeerPtr& peer, const std::string& player_id) {
  if (!record().member(player_id) || peer_of(player_id) != peer) return;
  // Erased before the events are sent, so the update about this loss goes to the other members and
  // not to the dead connection.
  peers_.erase(player_id);
  deliver(machine_.disconnected(player_id), nullptr);
}

void Room::tick() { deliver(machine_.tick(), nullptr); }

void Room::force_close(std::string_view reason) { deliver(machine_.close(reason), nullptr); }

// The state is looked at after the whole list is applied, so a result announced while applying
// MatchEnded is kept, and one from a match the room has moved on from is let go.
void Room::deliver(const RoomEvents& events, const PeerPtr& sender) {
  for (const auto& e : events) apply(e, sender);
  // The announced result is sent again to members who come back only while the room shows it.
  if (state() != RoomState::Result) result_.reset();
}

void Room::apply(const RoomEvent& event, const PeerPtr& sender) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::JoinRefused>) {
          // Answered by join() itself.
        } else if constexpr (std::is_same_v<E, ev::Joined>) {
          // The newest connection of a member wins; the older one is told why it closes.
          if (auto old = peer_of(e.player_id); old && old != sender)
            old->close_after_flush(1000, "Replaced by a newer connection.");
          // peers_ must not hold a null pointer, since the broadcasts call deliver() on each entry
          // unchecked. The entry is set before the answer below, so the ROOM_UPDATED that follows
          // reaches the new connection too.
          if (sender) peers_[e.player_id] = sender;
          else peers_.erase(e.player_id);
          // Sent to the joining connection alone: this message carries the member's token, which
          // the snapshots for everyone leave out.
          send_message(sender, snapshot_message(*e.room, "ROOM_JOIN_ACCEPTED", e.member_token));
        } else if constexpr (std::is_same_v<E, ev::RoundReplayed>) {
          // A round still in play is replayed with its confirmations alone; ROUND_ENDED follows
          // just for a finished one.
          for (const auto& c : e.confirmed) send_text(sender, "PLAYER_ROUND_CONFIRMED", confirmation_payload(c));
          if (e.ended) send(sender, "ROUND_ENDED", round_ended_payload(e.round_index));
        } else if constexpr (std::is_same_v<E, ev::ResultReplayed>) {
          if (result_) send_text(sender, "RESULT_READY", result_ready_payload(record(), *result_, e.player_id));
        } else if constexpr (std::is_same_v<E, ev::Released>) {
          // The connection stays open but gets no more broadcasts from this room, and handle()
          // answers its further messages with NOT_JOINED.
          peers_.erase(e.player_id);
        } else if constexpr (std::is_same_v<E, ev::StateShown>) {
          send_message(sender, snapshot_message(*e.room, "STATE_SNAPSHOT"));
        } else if constexpr (std::is_same_v<E, ev::Rejected>) {
          send(sender, e.type, rejection_payload(e.reason));
        } else if constexpr (std::is_same_v<E, ev::Failed>) {
          send_error(sender, e.code, e.message);
        } else if constexpr (std::is_same_v<E, ev::Updated>) {
          auto text = std::make_shared<const std::string>(snapshot_message(*e.room, "ROOM_UPDATED"));
          for (const auto& [player_id, peer] : peers_) peer->deliver(text);
        } else if constexpr (std::is_same_v<E, ev::ReadyChanged>) {
          broadcast("READY_STATUS_CHANGED", ready_changed_payload(e.player_id, e.ready));
        } else if constexpr (std::is_same_v<E, ev::MatchFound>) {
          broadcast("ROOM_NOTIFICATION", match_found_payload(e.event_id, e.at));
        } else if constexpr (std::is_same_v<E, ev::PickAccepted>) {
          broadcast("PICK_ACCEPTED", pick_accepted_payload(e.player_id, e.chart_key));
        } else if constexpr (std::is_same_v<E, ev::PicksFrozen>) {
          broadcast("PICK_FROZEN", picks_frozen_payload(e.rounds));
        } else if constexpr (std::is_same_v<E, ev::RoundBegun>) {
          broadcast("ROUND_BEGIN", round_begin_payload(e.round_index, e.started_at));
        } else if constexpr (std::is_same_v<E, ev::RoundConfirmed>) {
          broadcast_text("PLAYER_ROUND_CONFIRMED", confirmation_payload(e.confirmation));
        } else if constexpr (std::is_same_v<E, ev::ForceAdvanced>) {
          broadcast("FORCE_ADVANCE_APPLIED", force_advance_payload(e.round_index, e.timed_out));
        } else if constexpr (std::is_same_v<E, ev::RoundEnded>) {
          broadcast("ROUND_ENDED", round_ended_payload(e.round_index));
        } else if constexpr (std::is_same_v<E, ev::MatchEnded>) {
          // The machine queues MatchEnded last, so the events that an immediate announcement
          // applies from inside this call cannot overtake others of the same list.
          finish_match(e);
        } else if constexpr (std::is_same_v<E, ev::ResultAnnounced>) {
          // Sent by announce(), which is given the match's result.
        } else if constexpr (std::is_same_v<E, ev::Closed>) {
          broadcast("ROOM_CLOSED", room_closed_payload(e.reason, e.closed_at, e.result_ready, e.event_id));
        } else if constexpr (std::is_same_v<E, ev::ConnectionsClosed>) {
          // peers_ is emptied before the first close, so a disconnected() that follows for one of
          // these connections finds no entry and returns.
          for (const auto& [player_id, peer] : std::exchange(peers_, {})) peer->close_after_flush(1000, "Room closed.");
        } else {
          // The condition depends on E, so it fails to compile just when an event type reaches
          // this branch: a new event needs a branch above before the room builds.
          static_assert(!sizeof(E), "every room event is sent");
        }
      },
      event);
}

// A decided match: announced at once when it is not rated; a rated one goes to the store
// first. A result shown is a result kept: a rated match is announced only once its ratings
// and history are committed, so a crash in between loses an unannounced match, never an
// announced one.
void Room::finish_match(const ev::MatchEnded& ended) {
  // Only ids their players proved keep ratings; the others' standing still counts in the match.
  auto players = ctx_.commit_ratings ? rated_players(*ended.room, *ended.outcome) : std::vector<std::string>{};
  // Empty either because no ratings are kept or because no player of this match is rated. Nothing
  // has to be committed then, so the announcement need not wait.
  if (players.empty()) {
    announce(std::make_shared<const MatchResult>(summarise_match(*ended.room, *ended.outcome, false, {})));
    return;
  }
  // The rating function holds its own list of players and a shared constant outcome, and nothing
  // of the room, so it does not depend on what the room does before the store calls it.
  RatedMatch match{rating_series(ended.room->settings), id(), iso8601(now()), players,
                   [outcome = ended.outcome, players](const std::map<std::string, int>& before) {
                     return rate_match(*outcome, players, before);
                   }};
  // The callback captures the room's copy from the match's end, so members who leave before the
  // commit do not change the summary. It does not capture `this`; the room is handed back as
  // `self`.
  ctx_.commit_ratings(id(), std::move(match),
                      [room = ended.room, outcome = ended.outcome](Room& self, std::vector<RatingChange> changes) {
                        self.announce(std::make_shared<const MatchResult>(
                            summarise_match(*room, *outcome, true, std::move(changes))));
                      });
}

// The machine returns no events if the room closed while the ratings were being written, or if the
// result was announced before; then nothing is sent or kept.
void Room::announce(std::shared_ptr<const MatchResult> result) {
  for (const auto& e : machine_.announce_result()) {
    if (std::holds_alternative<ev::ResultAnnounced>(e)) {
      result_ = result;
      // Members without a connection are passed over; result_ is set already, so they get the
      // result through ResultReplayed when they come back. Each payload is built for the member it
      // goes to.
      for (const auto& m : record().members)
        if (auto peer = peer_of(m.player_id))
          send_text(peer, "RESULT_READY", result_ready_payload(record(), *result, m.player_id));
    } else {
      apply(e, nullptr);
    }
  }
}

}  // namespace corvana::arena
