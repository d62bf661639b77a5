/*
 * Runs a match room through its phases: lobby, picking, playing, result and back to the lobby,
 * with closing as the way out. Each public call checks its input against the record r_, changes
 * it, queues events in out_ and returns them through take(); sending them is left to the caller.
 * Events carry copies of the record, so a change must be made before the event that shows it is
 * queued. seats_ keeps each member's token and handled request ids apart from the record, because
 * snapshots of the record go to everyone. Time enters through now(), and deadlines take effect in
 * tick().
 */
#include "room_machine.hpp"

#include <sys/random.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace json = boost::json;

namespace corvana::arena {
namespace {

// A member's seat secret: 32 bytes from the kernel's CSPRNG, as hex.
std::string new_member_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom() may return fewer bytes than asked for, so the loop goes on from where the last
  // call stopped. A call interrupted by a signal gave nothing and is repeated; another error
  // throws rather than yield a guessable token.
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
  // High half first, so the byte 0xA7 becomes "a7" and the 32 bytes become 64 characters.
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Compares a presented token with the seat's in time that depends only on the lengths.
bool same_token(std::string_view presented, std::string_view expected) {
  // A difference in length is recorded up front and the loop still runs over the whole expected
  // token. Differences are collected with |= and there is no early exit, so the time does not tell
  // how many leading characters were right.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ (i < presented.size() ? presented[i] : 0));
  // Two empty strings would compare as equal, so a seat without a token is refused explicitly.
  return diff == 0 && !expected.empty();
}

// Counted per seat: the 33rd remembered id pushes out the oldest, and a repeat of that one would
// be taken as a new request.
constexpr std::size_t kRememberedRequests = 32;
// In bytes. A request with a longer id is still applied, but its id is not remembered.
constexpr std::size_t kMaxIdLength = 128;
constexpr std::int64_t kMaxMetric = 1'000'000;

// The result is a view into the argument's characters and must not outlive them. Text of nothing
// but blanks becomes empty.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A missing key and a value of another type both give null, so callers refuse them alike. The
// pointer refers into the object.
const json::string* text(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? &v->get_string() : nullptr;
}

// UTF-8 continuation bytes have the form 10xxxxxx and are not counted: the two bytes C3 A9 of one
// accented letter count as 1.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// Stops at the first problem, with `error` set to a sentence for the client. The random source is
// used just when a private room came without a code.
std::optional<RoomSettings> parse_room_settings(const json::value& body, Random& rng, std::string& error) {
  if (!body.is_object()) {
    error = "Room settings must be a JSON object.";
    return std::nullopt;
  }
  const auto& o = body.as_object();
  RoomSettings s;
  // The field is required: missing, not a string and not listed are refused alike, and case
  // matters. For "mode" the message reads "mode must be one of ARENA BPL."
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
    // The bytes are read as unsigned; as signed values the bytes of non-ASCII characters could be
    // negative, fall below 0x20 and be refused.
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
  // The range was checked on the wide integer, so this narrowing cannot change the value.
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
    // A code of blanks counts as no code, so a private room then gets a random one below. A
    // malformed code is refused even for a public room, which would not keep it.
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


namespace ev = room_event;

// The first lobby is not entered through transition(), so its ready-check deadline is set here.
// The room has no host until the first join.
RoomMachine::RoomMachine(std::string id, RoomSettings settings, MachineContext ctx) : ctx_(ctx) {
  r_.id = std::move(id);
  r_.settings = std::move(settings);
  r_.created_at = now();
  r_.ready_check_deadline = r_.created_at + ctx_.durations.ready_check;
}

// Leaves the queue empty for the next call. A public method that queues events has to end here, or
// they would come out with the next call's.
RoomEvents RoomMachine::take() { return std::exchange(out_, {}); }

// A full copy of the record at this moment; later changes do not reach it, so it is taken after
// the change it should show.
ShownRoom RoomMachine::shown() const { return std::make_shared<const RoomRecord>(r_); }

void RoomMachine::fail(std::string_view code, std::string_view message) {
  emit(ev::Failed{std::string(code), std::string(message)});
}

// Every change of phase passes here; a transition the room does not allow is a server bug.
void RoomMachine::transition(RoomState to) { enter_phase(r_, to, now(), ctx_.durations); }

// The counter runs on through the room's matches, so ids do not repeat within a room: for a room
// "r1" they are "r1:1", "r1:2" and so on.
std::string RoomMachine::next_event_id() { return r_.id + ":" + std::to_string(++event_counter_); }

// True means the caller must stop, as the answer is queued already. Callers ask before they check
// the phase: a repeated START_MATCH arrives when the room is already picking and would otherwise
// be refused although it succeeded. Without a request_id the message counts as new.
bool RoomMachine::seen_request(const MemberState& m, const json::object& payload) {
  auto* rid = text(payload, "request_id");
  if (!rid) return false;
  const auto& handled = seats_[m.player_id].handled;
  if (std::find(handled.begin(), handled.end(), std::string_view(*rid)) == handled.end()) return false;
  // A repeat of a request already applied: acknowledge with the current state, change nothing.
  emit(ev::StateShown{shown()});
  return true;
}

// Called once a request has passed its checks, so a refused request may be sent again with the
// same id and is judged afresh.
void RoomMachine::remember_request(const MemberState& m, const json::object& payload) {
  auto* rid = text(payload, "request_id");
  if (!rid || rid->empty() || rid->size() > kMaxIdLength) return;
  auto& handled = seats_[m.player_id].handled;
  handled.emplace_back(*rid);
  if (handled.size() > kRememberedRequests) handled.pop_front();
}

// Has to come before updated(): the Released event takes the member's connection off the room, so
// the snapshot after it goes to those who stay.
void RoomMachine::release(MemberState& m) {
  m.connected = false;
  emit(ev::Released{m.player_id});
}

// The token goes with the member, so a later join under the same player id is treated as a
// newcomer's and gets a new token.
void RoomMachine::remove_member(const std::string& player_id) {
  drop_member(r_, player_id);
  seats_.erase(player_id);
}

// The member stays in the record for the match's results but cannot rejoin, and clearing
// rejoin_until keeps tick() from expiring it again. Callers then check host_id, which is empty
// when nobody could take over as host.
void RoomMachine::keep_as_left(MemberState& m) {
  m.left = true;
  m.rejoin_until.reset();
  if (r_.is_host(m.player_id)) hand_over_host(r_);
}

// Every check comes before the first change to the record, so a refused join leaves the members
// untouched and queues one event. The room's code is asked of returning members as well as of new
// ones.
RoomEvents RoomMachine::join(const std::string& player_id, const json::object& payload, bool proven) {
  auto refuse = [&](std::string_view reason) {
    emit(ev::JoinRefused{std::string(reason)});
    return take();
  };
  if (r_.state == RoomState::Closed) return refuse("ROOM_CLOSED");
  auto* name = text(payload, "display_name");
  std::string display_name = name ? std::string(trim(*name)) : std::string();
  if (!valid_display_name(display_name)) return refuse("INVALID_DISPLAY_NAME");
  auto* source = text(payload, "source");
  if (!source || (*source != "inf_daken_counter" && *source != "inf-notebook")) return refuse("INVALID_SOURCE");
  if (r_.settings.join_code) {
    auto* code = text(payload, "join_code");
    if (!code || trim(*code) != *r_.settings.join_code) return refuse("JOIN_CODE_INVALID");
  }
  Millis t = now();
  if (MemberState* m = r_.member(player_id)) {
    // A member coming back (reconnect or second tab) proves the seat with the token its
    // first join received; then the newest connection wins. A player id alone is public
    // (snapshots carry it), so it must never be enough to take a seat over.
    auto* token = text(payload, "member_token");
    if (!token || !same_token(*token, seats_[player_id].token)) return refuse("MEMBER_TOKEN_MISMATCH");
    // Checked after the token, so a caller without it gets the same answer whether or not the
    // member has left.
    if (m->left) return refuse("INVALID_STATE");
    m->connected = true;
    m->proven = proven;
    m->display_name = display_name;
    m->source = std::string(*source);
    // Ends the rejoin window; with rejoin_until still set, tick() would later drop a member who is
    // back.
    m->left_at.reset();
    m->rejoin_until.reset();
  } else {
    if (r_.state != RoomState::Lobby) return refuse("INVALID_STATE");
    // Members who lost their connection still count, as their seat is held until the rejoin time
    // runs out.
    if (static_cast<int>(r_.members.size()) >= r_.settings.max_players) return refuse("ROOM_FULL");
    MemberState fresh;
    fresh.player_id = player_id;
    fresh.display_name = display_name;
    fresh.source = std::string(*source);
    fresh.joined_at = t;
    // joined_at can be equal for two joins in the same millisecond; this number still tells their
    // order.
    fresh.join_seq = ++join_counter_;
    fresh.connected = true;
    fresh.proven = proven;
    if (r_.members.empty() || r_.host_id.empty()) r_.host_id = player_id;
    r_.members.push_back(std::move(fresh));
    seats_[player_id] = Seat{new_member_token(), {}};
  }
  auto room = shown();
  // Joined comes first because it ties the connection to the seat; the replay and the update after
  // it then find that connection. One copy of the room serves both events.
  emit(ev::Joined{player_id, seats_[player_id].token, room});
  replay_match(player_id);
  emit(ev::Updated{std::move(room)});
  return take();
}

// A member back in a match under way missed what was sent while it was away; its client
// rebuilds the rounds' results from these messages, so they are sent again as they were.
void RoomMachine::replay_match(const std::string& player_id) {
  if (r_.state != RoomState::Playing && r_.state != RoomState::Result) return;
  for (const auto& e : r_.ended) emit(ev::RoundReplayed{e.index, e.confirmed, true});
  // In RESULT the current round is the last one ended, replayed above.
  if (r_.state == RoomState::Playing && r_.current && !r_.current->confirmed.empty())
    emit(ev::RoundReplayed{r_.current->index, r_.current->confirmed, false});
  // While a rated match is still being committed this is false, and the member gets the result
  // with everyone else once it is announced.
  if (r_.result_ready) emit(ev::ResultReplayed{player_id});
}

RoomEvents RoomMachine::disconnected(const std::string& player_id) {
  MemberState* m = r_.member(player_id);
  if (!m) return {};
  m->connected = false;
  if (r_.state == RoomState::Closed) return {};
  Millis t = now();
  m->left_at = t;
  // A window of 30000 ms opened at 1000 would end at 31000, and tick() acts on it if the member is
  // not back. One already marked as left gets no window, since join() would refuse it.
  if (!m->left) m->rejoin_until = t + ctx_.durations.rejoin;
  // A match cannot start with a guest away, so the lobby shows that guest as not ready
  // rather than offering a start that would be refused; back, the guest readies again.
  if (r_.state == RoomState::Lobby && !r_.is_host(player_id)) m->ready = false;
  updated();
  return take();
}

void RoomMachine::on_leave(MemberState& m) {
  // Copied, because remove_member() takes the member out of the record and m must not be used
  // after that.
  std::string id = m.player_id;
  bool was_host = r_.is_host(id);
  switch (r_.state) {
    case RoomState::Lobby:
      release(m);
      remove_member(id);
      if (r_.members.empty()) return close_room("ROOM_EMPTY");
      if (was_host) hand_over_host(r_);
      return updated();
    case RoomState::Result:
      // Its results stay with the match, and so does the member, until the lobby.
      release(m);
      m.left_at = now();
      keep_as_left(m);
      if (r_.host_id.empty()) return close_room("ROOM_EMPTY");
      return updated();
    case RoomState::Picking:
    case RoomState::Playing:
      // The host is not released first, so its connection is still among those that hear why the
      // room closes.
      if (was_host) return close_room("HOST_ABORTED");
      release(m);
      m.left_at = now();
      keep_as_left(m);
      if (r_.state == RoomState::Picking) {
        remove_member(id);
        if (!picking_viable(r_)) return close_room("PICKING_ABORTED");
        updated();
        // The one who left may have been the last without a pick: with two picks among three
        // members, its leaving makes it 2 of 2 and the match can start.
        if (r_.picks.size() == r_.members.size() && r_.settings.mode == "ARENA") freeze_picks();
        return;
      }
      updated();
      // The round may have been waiting for this member alone, so it is checked again here and not
      // left to the deadline.
      if (round_complete(r_)) end_round({});
      return;
    case RoomState::Closed: return;
  }
}

// The order of the tests matters: a closed room still answers STATE_GET but refuses everything
// else. The handlers just queue events, refusals included, and the one take() at the end returns
// them.
RoomEvents RoomMachine::handle(const std::string& player_id, std::string_view type, const json::object& payload) {
  MemberState* m = r_.member(player_id);
  if (!m) fail("NOT_JOINED", kNotJoinedMessage);
  else if (type == "STATE_GET") emit(ev::StateShown{shown()});
  else if (r_.state == RoomState::Closed) fail("ROOM_CLOSED", "The room is closed.");
  else if (type == "ROOM_LEAVE") on_leave(*m);
  else if (type == "READY_SET") on_ready(*m, payload);
  else if (type == "START_MATCH") on_start(*m, payload);
  else if (type == "PICK_SUBMIT") on_pick(*m, payload);
  else if (type == "RESULT_SUBMIT") on_result(*m, payload);
  else if (type == "SKIP_SELF") on_skip(*m, payload, false);
  else if (type == "SKIP_HOST_ASSIGN") on_skip(*m, payload, true);
  else if (type == "FORCE_ADVANCE") on_force_advance(*m, payload);
  else if (type == "RETURN_TO_LOBBY") on_return_to_lobby(*m, payload);
  else fail("UNKNOWN_TYPE", "Unknown message type.");
  return take();
}

void RoomMachine::on_ready(MemberState& m, const json::object& payload) {
  auto* v = payload.if_contains("ready");
  if (!v || !v->is_bool()) return fail("INVALID_PAYLOAD", "ready must be a boolean.");
  if (r_.state != RoomState::Lobby) return fail("INVALID_STATE", "Ready can only change in the lobby.");
  // The host counts as ready whatever it sends, so a `false` from it is answered with `true`.
  bool ready = r_.is_host(m.player_id) ? true : v->get_bool();
  bool changed = m.ready != ready;
  m.ready = ready;
  // Sent even if nothing changed, as the answer to the message; the larger snapshot follows just
  // on a real change.
  emit(ev::ReadyChanged{m.player_id, ready});
  if (changed) updated();
}

void RoomMachine::on_start(MemberState& m, const json::object& payload) {
  if (!r_.is_host(m.player_id)) return fail("NOT_HOST", "Only the host can start the match.");
  if (seen_request(m, payload)) return;
  if (auto refusal = start_refusal(r_))
    return emit(ev::Rejected{"START_MATCH_REJECTED", std::string(*refusal)});
  remember_request(m, payload);
  transition(RoomState::Picking);
  emit(ev::MatchFound{next_event_id(), now()});
  updated();
}

void RoomMachine::on_pick(MemberState& m, const json::object& payload) {
  if (seen_request(m, payload)) return;
  auto reject = [&](std::string_view reason) { emit(ev::Rejected{"PICK_REJECTED", std::string(reason)}); };
  if (r_.state != RoomState::Picking) return reject("INVALID_STATE");
  auto* key_text = text(payload, "pick_chart_key");
  if (!key_text || key_text->size() > 1024) return reject("INVALID_CHART_KEY");
  auto key = parse_chart_key(*key_text);
  if (!key) return reject("INVALID_CHART_KEY");
  // The lookup uses the key as rebuilt from its parsed parts, and from here on the catalogue's own
  // chart_key is stored and announced, not the client's text.
  const Chart* chart = ctx_.catalog.find(key->chart_key());
  if (!chart) return reject("CHART_NOT_FOUND");
  if (auto refusal = pick_refusal(r_, m.player_id, *chart)) return reject(*refusal);
  remember_request(m, payload);
  apply_pick(r_, m.player_id, chart->chart_key, now());
  emit(ev::PickAccepted{m.player_id, chart->chart_key});
  // freeze_picks() ends in a snapshot of its own, by starting the first round or closing the room,
  // so none is queued here.
  if (picks_complete(r_)) return freeze_picks();
  updated();
}

// Reached when the picks are in, when a departure completes them, or from tick() when picking is
// due. If no rounds can be planned the room closes; otherwise they are fixed in the record before
// the phase changes.
void RoomMachine::freeze_picks() {
  auto rounds = plan_rounds(r_, ctx_.catalog, ctx_.rng);
  if (!rounds) return close_room("PICKING_ABORTED");
  freeze_rounds(r_, *rounds, now());
  transition(RoomState::Playing);
  emit(ev::PicksFrozen{r_.frozen});
  begin_round(0, now() + ctx_.durations.first_round_lead);
}

// starts_at normally lies ahead of now, by first_round_lead for round 0 and by result_phase for
// later ones. It is written to both the current round and the frozen list, and at() throws on an
// index outside that list.
void RoomMachine::begin_round(int index, Millis starts_at) {
  r_.current = CurrentRound{index, starts_at, {}};
  r_.frozen.at(index).started_at = starts_at;
  emit(ev::RoundBegun{index, starts_at});
  updated();
}

void RoomMachine::on_result(MemberState& m, const json::object& payload) {
  if (seen_request(m, payload)) return;
  if (!round_in_play(r_)) return fail("INVALID_STATE", "No round is being played.");
  auto idx = integer_field(payload, "round_index");
  // round_in_play() has to pass first, since r_.current is read from here on. The index catches a
  // result that arrives late, after the next round has begun.
  if (!idx || *idx != r_.current->index) return fail("RESULT_KEY_MISMATCH", "The result is not for the current round.");
  auto* observed = payload.if_contains("observed_key");
  const Chart& expected = *r_.frozen.at(r_.current->index).chart;
  bool key_ok = observed && observed->is_object();
  if (key_ok) {
    const auto& ok = observed->as_object();
    auto* ps = text(ok, "play_style");
    auto* df = text(ok, "difficulty");
    auto* tk = text(ok, "title_search_key");
    // All three parts must match the frozen chart, so a correct index with a result from another
    // song is refused. Blanks around the client's values are ignored.
    key_ok = ps && df && tk && trim(*ps) == expected.play_style && trim(*df) == expected.difficulty &&
             trim(*tk) == expected.title_search_key;
  }
  if (!key_ok) return fail("RESULT_KEY_MISMATCH", "The result is for another chart than this round's.");
  auto metric = integer_field(payload, "metric_value");
  // Both ends are allowed: 0 and 1000000 pass, 1000001 does not.
  if (!metric || *metric < 0 || *metric > kMaxMetric)
    return fail("INVALID_PAYLOAD", "metric_value must be a non-negative integer.");
  std::optional<json::object> meta;
  std::string meta_json;
  if (auto* sm = payload.if_contains("source_meta"); sm && !sm->is_null()) {
    if (!sm->is_object()) return fail("INVALID_PAYLOAD", "source_meta must be an object.");
    // The limit applies to this serialized form, so spacing in the client's message does not
    // count. The text is handed on with the confirmation next to the object.
    meta_json = json::serialize(*sm);
    if (meta_json.size() > kMaxSourceMetaBytes)
      return fail("SOURCE_META_TOO_LARGE", "source_meta is " + std::to_string(meta_json.size()) +
                                               " bytes of JSON; a result may carry at most " +
                                               std::to_string(kMaxSourceMetaBytes) + ".");
    meta = sm->as_object();
  }
  // The request id stops an exact repeat; this stops a second result under a new id, which would
  // otherwise add another confirmation for the same player.
  if (has_confirmed(r_, m.player_id))
    return fail("ROUND_ALREADY_CONFIRMED", "Your result for this round is already confirmed.");
  remember_request(m, payload);
  confirm({r_.current->index, m.player_id, "PLAYED", *metric, std::nullopt, now(), "SELF", std::move(meta),
           std::move(meta_json)});
}

void RoomMachine::on_skip(MemberState& m, const json::object& payload, bool by_host) {
  if (by_host && !r_.is_host(m.player_id)) return fail("NOT_HOST", "Only the host can skip for a player.");
  if (seen_request(m, payload)) return;
  if (!round_in_play(r_)) return fail("INVALID_STATE", "No round is being played.");
  auto idx = integer_field(payload, "round_index");
  if (!idx || *idx != r_.current->index) return fail("INVALID_STATE", "The skip is not for the current round.");
  auto* reason = text(payload, "reason");
  if (!reason || (*reason != "UNOWNED" && *reason != "TECH" && *reason != "OTHER"))
    return fail("INVALID_PAYLOAD", "reason must be UNOWNED, TECH or OTHER.");
  // A player skips its own round unless the host names a target. In the host's case
  // host_may_skip() decides, in place of the check for an earlier confirmation.
  std::string target = m.player_id;
  if (by_host) {
    auto* t = text(payload, "target_player_id");
    target = t ? std::string(*t) : std::string();
    if (!host_may_skip(r_, target))
      return fail("HOST_SKIP_LOCKED", "This player's round cannot be skipped now.");
  } else if (has_confirmed(r_, target)) {
    return fail("ROUND_ALREADY_CONFIRMED", "Your result for this round is already confirmed.");
  }
  // Remembered under the sender, so a host's repeated request is found in the host's seat and not
  // in the target's.
  remember_request(m, payload);
  confirm({r_.current->index, target, "SKIPPED", std::nullopt, std::string(*reason), now(), by_host ? "HOST" : "SELF",
           std::nullopt, {}});
}

void RoomMachine::on_force_advance(MemberState& m, const json::object& payload) {
  if (!r_.is_host(m.player_id)) return fail("NOT_HOST", "Only the host can force the round to end.");
  if (seen_request(m, payload)) return;
  if (!force_advance_open(r_, now(), ctx_.durations))
    return fail("INVALID_STATE", "The round can only be forced to end while in play.");
  remember_request(m, payload);
  // The list is made before end_round() times these players out. If it is empty the round ends
  // without a FORCE_ADVANCE_APPLIED.
  end_round(unconfirmed(r_));
}

// The record gets a copy before the event takes the original. The snapshot with the last
// confirmation is queued before the events of the round's end.
void RoomMachine::confirm(Confirmation c) {
  r_.current->confirmed.push_back(c);
  emit(ev::RoundConfirmed{std::move(c)});
  updated();
  if (round_complete(r_)) end_round({});
}

// The steps of a round's end: time out whoever has not confirmed, record the round, then
// begin the next one or finish the match.
void RoomMachine::end_round(const std::vector<std::string>& forced) {
  // One reading of the clock serves the timeouts and the next start: with t at 100000 and a result
  // phase of 10000, the next round starts at 110000.
  Millis t = now();
  auto timed_out = time_out_unconfirmed(r_, t);
  std::vector<std::string> timed_out_ids;
  for (auto& c : timed_out) {
    // The id is copied before the confirmation is moved into its event.
    timed_out_ids.push_back(c.player_id);
    emit(ev::RoundConfirmed{std::move(c)});
  }
  // `forced` just tells whether the host ended the round; the ids sent are those of the players
  // actually timed out. A deadline or a complete round passes an empty list and sends no such
  // event.
  if (!forced.empty()) emit(ev::ForceAdvanced{r_.current->index, std::move(timed_out_ids)});
  // Read before end_current_round(), which moves the record past this round.
  int index = r_.current->index;
  auto next = end_current_round(r_);
  emit(ev::RoundEnded{index});
  if (next) return begin_round(*next, t + ctx_.durations.result_phase);
  finish_match();
}

void RoomMachine::finish_match() {
  // The outcome and the copy of the room are taken before the phase changes, so both describe the
  // match as it was played. No snapshot is queued here; announce_result() does that once the
  // result may be shown.
  auto outcome = std::make_shared<const MatchOutcome>(decide_match(r_));
  auto room = shown();
  transition(RoomState::Result);
  emit(ev::MatchEnded{std::move(room), std::move(outcome)});
}

RoomEvents RoomMachine::announce_result() {
  // The room can close while the ratings are being committed, and then there is nothing left to
  // announce. The second test makes a repeated call harmless.
  if (r_.state != RoomState::Result || r_.result_ready) return {};
  r_.result_ready = true;
  emit(ev::ResultAnnounced{});
  updated();
  return take();
}

void RoomMachine::on_return_to_lobby(MemberState& m, const json::object& payload) {
  if (!r_.is_host(m.player_id)) return fail("NOT_HOST", "Only the host can return to the lobby.");
  if (seen_request(m, payload)) return;
  // Waiting for result_ready keeps the room in this phase until the announcement; back in the
  // lobby, announce_result() would return nothing and the result would go unseen.
  if (r_.state != RoomState::Result || !r_.result_ready) return fail("INVALID_STATE", "The match has not finished.");
  remember_request(m, payload);
  // Members who left during the match do not come back to the new lobby.
  std::vector<std::string> gone;
  for (const auto& x : r_.members)
    if (x.left) gone.push_back(x.player_id);
  // The ids were collected first because removal changes the list of members; m is not used from
  // here on either.
  for (const auto& id : gone) remove_member(id);
  for (auto& x : r_.members) x.ready = r_.is_host(x.player_id);
  transition(RoomState::Lobby);
  updated();
}

// A room closes once, and the first reason stands.
void RoomMachine::close_room(std::string_view reason) {
  if (r_.state == RoomState::Closed) return;
  r_.close_reason = std::string(reason);
  transition(RoomState::Closed);
  emit(ev::Closed{std::string(reason), next_event_id(), *r_.closed_at, r_.result_ready});
  // This snapshot is queued before the members are marked as disconnected and before
  // ConnectionsClosed, so they still receive it and it shows who was connected.
  updated();
  for (auto& m : r_.members) m.connected = false;
  emit(ev::ConnectionsClosed{});
}

// take() also returns what was queued before the close, so tick() can end here halfway through
// without losing earlier events.
RoomEvents RoomMachine::close(std::string_view reason) {
  close_room(reason);
  return take();
}

RoomEvents RoomMachine::tick() {
  if (r_.state == RoomState::Closed) return {};
  Millis t = now();
  if (auto reason = passed_deadline(r_, t)) return close(*reason);
  // The ids are a list of their own, and each member is looked up again, because an earlier turn
  // of the loop may have removed members.
  for (const auto& id : rejoin_expired(r_, t)) {
    MemberState* m = r_.member(id);
    if (!m) continue;
    // Without its host a lobby or a running match ends; in the result phase the room goes on and
    // keep_as_left() passes the role to another.
    if (r_.is_host(id) && r_.state != RoomState::Result) return close("HOST_DISCONNECTED");
    m->rejoin_until.reset();
    if (r_.state == RoomState::Lobby || r_.state == RoomState::Picking) {
      bool was_host = r_.is_host(id);
      remove_member(id);
      if (was_host) hand_over_host(r_);
      if (r_.members.empty()) return close("ROOM_EMPTY");
      if (r_.state == RoomState::Picking && !picking_viable(r_)) return close("PICKING_ABORTED");
    } else {
      keep_as_left(*m);  // kept for the results; in PLAYING timed out from now on
      if (r_.host_id.empty()) return close("ROOM_EMPTY");
    }
    updated();
    if (r_.state == RoomState::Playing && round_complete(r_)) {
      // The phase or round has changed, so the pass stops here. Other expired members keep their
      // rejoin_until and are handled on the next tick.
      end_round({});
      return take();
    }
    if (r_.state == RoomState::Picking && r_.settings.mode == "ARENA" && r_.picks.size() == r_.members.size()) {
      freeze_picks();
      return take();
    }
  }
  // Reached when no expired member ended the pass. Players who have not confirmed an overdue round
  // are timed out by end_round(), without being reported as forced by the host.
  if (picking_due(r_, t)) freeze_picks();
  else if (round_overdue(r_, t, ctx_.durations)) end_round({});
  return take();
}

}  // namespace corvana::arena
