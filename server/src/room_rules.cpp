/*
 * Decides what a room may do and how its matches are scored, working on a RoomRecord the caller
 * passes in and, for drawing charts, a catalogue and a random source. A match runs through
 * enter_phase, apply_pick, plan_rounds and freeze_rounds, then time_out_unconfirmed and
 * end_current_round per round, and ends in decide_match and rate_match. Functions taking a const
 * record only answer questions, so the caller asks first and then applies the change. Nothing here
 * reads a clock: the time is a parameter. slot_order is the shared ordering that ties planned
 * rounds, frozen picks and standings to the same members.
 */
#include "room_rules.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace corvana::arena {
namespace {

// The weight is the position in the list, after folding A-Z to a-z: '-' is 0, '0' is 8, 'a' and
// 'A' are both 18. Anything else gets 100 plus its byte value, which puts it after every listed
// character.
int collation_weight(char c) {
  static constexpr std::string_view order = "-!?.*&#$0123456789abcdefghijklmnopqrstuvwxyz";
  char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  auto pos = order.find(lower);
  return pos == std::string_view::npos ? 100 + static_cast<unsigned char>(c) : static_cast<int>(pos);
}

// Better metric first. SCORE: higher wins; MISSCOUNT: lower wins.
bool better(std::string_view metric, std::int64_t a, std::int64_t b) {
  // Strict in both directions, as a sort comparator must be: equal values are better in neither
  // order. Any metric other than MISSCOUNT is treated as higher wins.
  return metric == "MISSCOUNT" ? a < b : a > b;
}

}  // namespace

std::optional<std::int64_t> integer_field(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // An unsigned value above INT64_MAX does not fit the result, so it falls through to nullopt
  // rather than wrapping to a negative number.
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) {
    double d = v->get_double();
    // The finite and range tests keep the cast defined, and below 9e15 a double still holds every
    // whole number exactly. So 5.0 gives 5, while 5.5 and 1e16 give nullopt.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::string_view state_name(RoomState s) {
  switch (s) {
    case RoomState::Lobby: return "LOBBY";
    case RoomState::Picking: return "PICKING";
    case RoomState::Playing: return "PLAYING";
    case RoomState::Result: return "RESULT";
    case RoomState::Closed: return "CLOSED";
  }
  return "CLOSED";
}

// Each case names the only phase that may come before the target, so staying in the same phase is
// refused too, Closed to Closed included.
bool transition_allowed(RoomState from, RoomState to) {
  switch (to) {
    case RoomState::Lobby: return from == RoomState::Result;
    case RoomState::Picking: return from == RoomState::Lobby;
    case RoomState::Playing: return from == RoomState::Picking;
    case RoomState::Result: return from == RoomState::Playing;
    case RoomState::Closed: return from != RoomState::Closed;
  }
  return false;
}

bool valid_display_name(std::string_view name) {
  // The size counts bytes. That equals characters for every name that passes, because the loop
  // below admits only ASCII.
  if (name.empty() || name.size() > 6) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view(".-*&!?#$").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool display_name_less(std::string_view a, std::string_view b) {
  // The first differing weight decides, and after that the shorter name wins: "AB" sorts before
  // "abc". Only names equal apart from case reach the last loop, where 'a' (97) beats 'A' (65), so
  // "dj" sorts before "DJ".
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    int wa = collation_weight(a[i]), wb = collation_weight(b[i]);
    if (wa != wb) return wa < wb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Same letters ignoring case: lower case sorts first at the first difference.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

// The pointer refers into the members vector, so adding or removing a member invalidates it.
MemberState* RoomRecord::member(std::string_view player_id) {
  for (auto& m : members)
    if (m.player_id == player_id) return &m;
  return nullptr;
}

const MemberState* RoomRecord::member(std::string_view player_id) const {
  for (const auto& m : members)
    if (m.player_id == player_id) return &m;
  return nullptr;
}

// Returns pointers into members, valid only until that vector changes. Members who left but are
// still in the record are included. The stable sort leaves members with identical names in the
// order of members, so repeated calls on an unchanged record agree.
std::vector<const MemberState*> RoomRecord::slot_order() const {
  std::vector<const MemberState*> out;
  for (const auto& m : members) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [&](const MemberState* a, const MemberState* b) {
    bool ha = a->player_id == host_id, hb = b->player_id == host_id;
    if (ha != hb) return ha;
    return display_name_less(a->display_name, b->display_name);
  });
  return out;
}

// host_id is not touched, so removing the host needs a hand_over_host afterwards. Pass an id that
// is not a reference into members or picks: the first erase moves elements and the second still
// reads it.
void drop_member(RoomRecord& r, const std::string& player_id) {
  std::erase_if(r.members, [&](const MemberState& m) { return m.player_id == player_id; });
  std::erase_if(r.picks, [&](const Pick& p) { return p.player_id == player_id; });
}

void hand_over_host(RoomRecord& r) {
  const MemberState* next = nullptr;
  // The lowest join_seq wins, whether or not that member is connected. With sequence numbers 4, 2
  // and 7 where 2 has left, the seat goes to 4.
  for (const auto& m : r.members)
    if (!m.left && (!next || m.join_seq < next->join_seq)) next = &m;
  r.host_id = next ? next->player_id : std::string();
}

void enter_phase(RoomRecord& r, RoomState to, Millis t, const Durations& d) {
  // Checked before anything is written, so a refused change leaves the record as it was.
  if (!transition_allowed(r.state, to))
    throw std::logic_error("room " + r.id + ": " + std::string(state_name(r.state)) + " -> " +
                           std::string(state_name(to)));
  switch (to) {
    // Clears everything start_refusal later insists on being empty. The members' ready flags are
    // not reset here.
    case RoomState::Lobby:
      r.picks.clear();
      r.frozen.clear();
      r.current.reset();
      r.ended.clear();
      r.result_ready = false;
      r.picking_deadline.reset();
      r.match_deadline.reset();
      r.result_deadline.reset();
      r.ready_check_deadline = t + d.ready_check;
      break;
    case RoomState::Picking:
      r.ready_check_deadline.reset();
      r.picking_deadline = t + d.picking;
      // The match deadline is set once, on entering picking, and keeps running through the playing
      // phase; entering Result or Closed clears it.
      r.match_deadline = t + d.match_ttl;
      break;
    case RoomState::Playing: r.picking_deadline.reset(); break;
    case RoomState::Result:
      r.match_deadline.reset();
      r.result_deadline = t + d.result_deadline;
      break;
    // Only the deadlines go. Picks, frozen rounds and ended rounds stay readable in the closed
    // room.
    case RoomState::Closed:
      r.ready_check_deadline.reset();
      r.picking_deadline.reset();
      r.match_deadline.reset();
      r.result_deadline.reset();
      r.closed_at = t;
      break;
  }
  r.state = to;
}

std::optional<std::string_view> start_refusal(const RoomRecord& r) {
  if (r.state != RoomState::Lobby) return "INVALID_STATE";
  if (r.members.size() < 2) return "START_REQUIRES_MIN_PLAYERS";
  if (r.settings.mode == "BPL" && r.members.size() != 2) return "BPL_REQUIRES_TWO_PLAYERS";
  // The order of the checks decides which reason is reported when several apply. The host is
  // exempt from the ready and connected test.
  for (const auto& x : r.members)
    if (!r.is_host(x.player_id) && (!x.ready || !x.connected)) return "NOT_ALL_PLAYERS_READY";
  if (r.result_ready || r.current || !r.picks.empty() || !r.frozen.empty() || r.picking_deadline ||
      r.match_deadline || r.result_deadline)
    return "PREVIOUS_MATCH_NOT_CLEARED";
  return std::nullopt;
}

std::optional<std::string_view> pick_refusal(const RoomRecord& r, const std::string& player_id, const Chart& chart) {
  if (r.state != RoomState::Picking) return "INVALID_STATE";
  if (chart.play_style != r.settings.play_style) return "PLAY_STYLE_MISMATCH";
  if (!level_allowed(r.settings.level_filter, chart.level)) return "LEVEL_FILTER_MISMATCH";
  // Only other members' picks count, so in ARENA a member may pick its own chart again without
  // being refused.
  for (const auto& p : r.picks)
    if (p.player_id != player_id && p.chart_key == chart.chart_key) return "DUPLICATE_PICK";
  if (r.settings.mode == "BPL") {
    // Stage 1 is the host's, stage 2 the other player's; each is final once accepted.
    bool own = std::any_of(r.picks.begin(), r.picks.end(), [&](const Pick& p) { return p.player_id == player_id; });
    if (own) return "ALREADY_PICKED";
    // With no picks it is the host's turn, afterwards the other player's. A host who has already
    // picked was refused above, so NOT_YOUR_TURN reaches a guest who picks too early.
    bool host_turn = r.picks.empty();
    if (host_turn != r.is_host(player_id)) return "NOT_YOUR_TURN";
  }
  return std::nullopt;
}

// Expects a pick that pick_refusal has already let through and checks nothing itself. Overwriting
// in place keeps at most one pick per player, which picks_complete relies on when it compares
// sizes.
void apply_pick(RoomRecord& r, const std::string& player_id, const std::string& chart_key, Millis now) {
  auto own = std::find_if(r.picks.begin(), r.picks.end(), [&](const Pick& p) { return p.player_id == player_id; });
  if (own != r.picks.end()) {
    own->chart_key = chart_key;
    own->accepted_at = now;
  } else {
    r.picks.push_back({player_id, chart_key, now});
  }
}

namespace {
// The result points into picks, so it does not survive a push_back there.
const Pick* pick_of(const RoomRecord& r, const std::string& player_id) {
  for (const auto& p : r.picks)
    if (p.player_id == player_id) return &p;
  return nullptr;
}
}  // namespace

std::optional<std::vector<const Chart*>> plan_rounds(const RoomRecord& r, const ChartCatalog& catalog, Random& rng) {
  // The candidates are worked out only when a pick is missing: most matches need no draw.
  std::optional<std::vector<const Chart*>> candidates;
  std::set<std::string> used;
  // All picks are reserved before the first draw, so a chart drawn for an early slot cannot
  // collide with a pick belonging to a later one.
  for (const auto& p : r.picks) used.insert(p.chart_key);
  // Draws one chart evenly from those still unused and marks it used, so later draws skip it. With
  // candidates A, B, C and D and picks A and C, the first draw chooses between B and D and the
  // second gets the other. An exhausted list yields nullptr.
  auto draw = [&]() -> const Chart* {
    if (!candidates) candidates = catalog.candidates(r.settings.play_style, r.settings.level_filter);
    std::vector<const Chart*> open;
    for (const Chart* c : *candidates)
      if (!used.contains(c->chart_key)) open.push_back(c);
    if (open.empty()) return nullptr;
    const Chart* c = open[rng.below(open.size())];
    used.insert(c->chart_key);
    return c;
  };
  // A picked chart key the catalogue cannot find also gives nullptr, and that slot is then drawn
  // like a missing pick.
  auto picked = [&](const MemberState* m) -> const Chart* {
    const Pick* p = pick_of(r, m->player_id);
    return p ? catalog.find(p->chart_key) : nullptr;
  };
  std::vector<const Chart*> rounds;
  auto order = r.slot_order();
  if (r.settings.mode == "BPL") {
    for (std::size_t i = 0; i < 2 && i < order.size(); ++i) {
      const Chart* c = picked(order[i]);
      rounds.push_back(c ? c : draw());
    }
    // The third stage belongs to no player, so it is drawn even when both picks are in.
    rounds.push_back(draw());
  } else {
    for (const MemberState* m : order) {
      const Chart* c = picked(m);
      rounds.push_back(c ? c : draw());
    }
  }
  // A single failed draw rejects the whole plan; callers never see a list with a null chart in it.
  if (std::find(rounds.begin(), rounds.end(), nullptr) != rounds.end()) return std::nullopt;
  return rounds;
}

// Needs the list plan_rounds returned for this same record, because rounds are matched to members
// by position in slot order. In BPL the third round lies past the two members and so becomes
// nobody's pick. Each frozen round keeps a pointer to its chart, not a copy.
void freeze_rounds(RoomRecord& r, const std::vector<const Chart*>& rounds, Millis now) {
  auto order = r.slot_order();
  for (std::size_t i = 0; i < order.size() && i < rounds.size(); ++i)
    if (!pick_of(r, order[i]->player_id)) r.picks.push_back({order[i]->player_id, rounds[i]->chart_key, now});
  r.frozen.clear();
  for (std::size_t i = 0; i < rounds.size(); ++i) r.frozen.push_back({static_cast<int>(i), rounds[i], std::nullopt});
}

bool picks_complete(const RoomRecord& r) {
  // Comparing counts is enough because apply_pick keeps one pick per player and drop_member takes
  // a member's pick away with the member.
  return r.settings.mode == "BPL" ? r.picks.size() == 2 : r.picks.size() == r.members.size();
}

bool picking_viable(const RoomRecord& r) {
  if (r.settings.mode == "BPL") return r.members.size() == 2;
  return r.members.size() >= 2;
}

bool round_complete(const RoomRecord& r) {
  if (!r.current) return false;
  for (const auto& m : r.members) {
    if (m.left) continue;  // a member who left is timed out at the end
    if (std::none_of(r.current->confirmed.begin(), r.current->confirmed.end(),
                     [&](const Confirmation& c) { return c.player_id == m.player_id; }))
      return false;
  }
  return true;
}

std::optional<std::string_view> passed_deadline(const RoomRecord& r, Millis t) {
  if (r.state == RoomState::Closed) return std::nullopt;
  // When several deadlines have passed, the first test that matches gives the reason. The match
  // deadline is not tied to a phase here; enter_phase clears it when the match is over.
  if (r.ready_check_deadline && r.state == RoomState::Lobby && t >= *r.ready_check_deadline)
    return "READY_CHECK_TTL_EXPIRED";
  if (r.match_deadline && t >= *r.match_deadline) return "MATCH_TTL_EXPIRED";
  if (r.result_deadline && r.state == RoomState::Result && t >= *r.result_deadline) return "ALL_ROUNDS_COMPLETED";
  return std::nullopt;
}

// Returns copied ids rather than pointers, so the caller can remove members while going through
// the list.
std::vector<std::string> rejoin_expired(const RoomRecord& r, Millis t) {
  std::vector<std::string> out;
  for (const auto& m : r.members)
    if (!m.connected && m.rejoin_until && t >= *m.rejoin_until) out.push_back(m.player_id);
  return out;
}

bool picking_due(const RoomRecord& r, Millis t) {
  return r.picking_deadline && r.state == RoomState::Picking && t >= *r.picking_deadline;
}

bool round_overdue(const RoomRecord& r, Millis t, const Durations& d) {
  // The window starts counting at PLAY START, not at the round's start: with a start at 1000,
  // play_start 200 and soft_ttl 500, the round is overdue from 1700 on.
  return r.state == RoomState::Playing && r.current && t >= r.current->started_at + d.play_start + d.soft_ttl;
}

bool round_in_play(const RoomRecord& r) { return r.state == RoomState::Playing && r.current; }

bool has_confirmed(const RoomRecord& r, std::string_view player_id) {
  return r.current && std::any_of(r.current->confirmed.begin(), r.current->confirmed.end(),
                                  [&](const Confirmation& c) { return c.player_id == player_id; });
}

// Unlike round_complete, this also lists members who have left. With no current round every member
// is listed, since has_confirmed is then false for all.
std::vector<std::string> unconfirmed(const RoomRecord& r) {
  std::vector<std::string> out;
  for (const MemberState* m : r.slot_order())
    if (!has_confirmed(r, m->player_id)) out.push_back(m->player_id);
  return out;
}

bool host_may_skip(const RoomRecord& r, const std::string& target) {
  return round_in_play(r) && r.member(target) && !r.is_host(target) && !has_confirmed(r, target);
}

bool force_advance_open(const RoomRecord& r, Millis now, const Durations& d) {
  return round_in_play(r) && now >= r.current->started_at + d.play_start;
}

// Requires a current round, which is dereferenced unchecked. Members who left get a timeout too,
// so afterwards every member has an entry for decide_match to find. The empty metric means zero
// points.
std::vector<Confirmation> time_out_unconfirmed(RoomRecord& room, Millis now) {
  std::vector<Confirmation> out;
  auto& confirmed = room.current->confirmed;
  for (const MemberState* m : room.slot_order()) {
    if (std::any_of(confirmed.begin(), confirmed.end(),
                    [&](const Confirmation& c) { return c.player_id == m->player_id; }))
      continue;
    out.push_back({room.current->index, m->player_id, "TIMEOUT", std::nullopt, std::string("UNMAPPED_TIMEOUT"), now,
                   "SYSTEM", std::nullopt, {}});
    // Only the confirmed list grows here, so the member pointers from slot_order stay valid
    // throughout the loop.
    confirmed.push_back(out.back());
  }
  return out;
}

// Requires a current round and leaves it in place; the caller replaces or clears it. With three
// frozen rounds, ending index 1 returns 2 and ending index 2 returns nullopt.
std::optional<int> end_current_round(RoomRecord& room) {
  const auto& c = *room.current;
  room.ended.push_back({c.index, c.started_at, c.confirmed});
  if (c.index + 1 < static_cast<int>(room.frozen.size())) return c.index + 1;
  return std::nullopt;
}

bool RoundScore::won(const std::string& player_id) const {
  return std::find(winners.begin(), winners.end(), player_id) != winners.end();
}

RoundScore score_round(std::string_view mode, std::string_view metric, const std::vector<Confirmation>& confirmed) {
  RoundScore s;
  std::vector<std::pair<std::string, std::int64_t>> ranked;
  for (const auto& c : confirmed) {
    s.points[c.player_id] = 0;
    if (c.metric) ranked.emplace_back(c.player_id, *c.metric);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
    if (a.second != b.second) return better(metric, a.second, b.second);
    // Equal metrics are ordered by player id so that the listing does not depend on who confirmed
    // first; it gives no advantage, as ties are scored equally below.
    return a.first < b.first;
  });
  if (mode == "BPL") {
    if (ranked.empty()) return s;
    if (ranked.size() >= 2 && ranked[0].second == ranked[1].second) {
      s.points[ranked[0].first] = 1;
      s.points[ranked[1].first] = 1;
      return s;
    }
    // Also reached with a single metric: a player whose opponent has none takes the round.
    s.points[ranked[0].first] = 1;
    s.winners.push_back(ranked[0].first);
    return s;
  }
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    // A tie copies the rank of the player before it, otherwise the rank is the position. Under
    // SCORE, 900, 900, 850 gives ranks 1, 1, 3 and points 2, 2, 0, while 900, 850, 850 gives 1, 2,
    // 2 and 2, 1, 1.
    int rank = (i > 0 && ranked[i].second == ranked[i - 1].second) ? s.rank[ranked[i - 1].first]
                                                                    : static_cast<int>(i + 1);
    s.rank[ranked[i].first] = rank;
    s.points[ranked[i].first] = rank == 1 ? 2 : rank == 2 ? 1 : 0;
    if (rank == 1) s.winners.push_back(ranked[i].first);
  }
  return s;
}

int MatchOutcome::compare(const std::string& a, const std::string& b) const {
  // Throws std::out_of_range for a player without totals; decide_match creates an entry for
  // everyone in order.
  const auto& ta = totals.at(a);
  const auto& tb = totals.at(b);
  if (ta.points != tb.points) return ta.points > tb.points ? -1 : 1;
  if (mode == "ARENA" && ta.ex != tb.ex) return ta.ex > tb.ex ? -1 : 1;
  return 0;
}

MatchOutcome decide_match(const RoomRecord& room) {
  const std::string& metric = room.settings.win_metric;
  MatchOutcome out;
  out.mode = room.settings.mode;
  for (const MemberState* m : room.slot_order()) {
    out.order.push_back(m->player_id);
    // Indexing alone creates the zeroed entry, so a member who confirmed nothing still has totals
    // to compare.
    out.totals[m->player_id];
  }
  for (const auto& e : room.ended) {
    auto score = score_round(out.mode, metric, e.confirmed);
    // Only current members are totalled. Confirmations from a player since dropped still take part
    // in that round's ranking.
    for (const auto& id : out.order) {
      auto it = std::find_if(e.confirmed.begin(), e.confirmed.end(),
                             [&](const Confirmation& c) { return c.player_id == id; });
      if (it == e.confirmed.end()) continue;
      auto& t = out.totals[id];
      t.points += score.points[id];
      if (score.won(id)) ++t.wins;
      if (metric == "SCORE" && it->metric) {
        t.ex += *it->metric;
      } else if (it->source_meta) {
        auto sc = integer_field(*it->source_meta, "score");
        if (sc && *sc >= 0) t.ex += *sc;
      }
      // Timeouts carry "SYSTEM" from time_out_unconfirmed and do not move this time.
      if (it->submitted_by != "SYSTEM") t.last_confirmed = std::max(t.last_confirmed.value_or(0), it->submitted_at);
    }
    out.rounds.push_back(std::move(score));
  }
  // Equal standing shares the top place; more than one at the top is a draw.
  for (const auto& id : out.order) {
    // A player is at the top when nobody is ahead of them. Points of 5, 5 and 3 in ARENA with
    // equal EX leave two at the top, so the match is a draw and the list is emptied; with EX 1800
    // and 1700 the first wins alone.
    bool top = std::none_of(out.order.begin(), out.order.end(),
                            [&](const std::string& o) { return out.compare(o, id) < 0; });
    if (top) out.winners.push_back(id);
  }
  out.is_draw = out.winners.size() != 1;
  if (out.is_draw) out.winners.clear();
  return out;
}

bool match_ratable(const RoomRecord& room) {
  return room.settings.visibility == "PUBLIC" && room.members.size() >= 2;
}

std::vector<std::string> rated_players(const RoomRecord& room, const MatchOutcome& outcome) {
  std::vector<std::string> out;
  if (!match_ratable(room)) return out;
  for (const auto& id : outcome.order)
    if (const MemberState* m = room.member(id); m && m->proven) out.push_back(id);
  // A rating change needs an opponent, so a lone proven player is not rated.
  if (out.size() < 2) out.clear();
  return out;
}

std::string rating_series(const RoomSettings& settings) { return settings.mode + "_" + settings.play_style; }

std::vector<RatingChange> rate_match(const MatchOutcome& outcome, const std::map<std::string, int>& before) {
  return rate_match(outcome, outcome.order, before);
}

std::vector<RatingChange> rate_match(const MatchOutcome& outcome, const std::vector<std::string>& ids,
                                     const std::map<std::string, int>& before) {
  std::vector<RatingChange> changes;
  // Also keeps the division by the number of opponents below from being a division by zero.
  if (ids.size() < 2) return changes;
  for (const auto& id : ids) {
    const int own = before.at(id);
    double score = 0, expected = 0;
    for (const auto& o : ids) {
      if (o == id) continue;
      int cmp = outcome.compare(id, o);
      score += cmp < 0 ? 1.0 : cmp == 0 ? 0.5 : 0.0;
      // The expected share uses the ratings from before the match for both sides, so the order of
      // ids does not affect the result. Equal ratings expect 0.5; being 400 ahead expects about
      // 0.91.
      expected += 1.0 / (1.0 + std::pow(10.0, (before.at(o) - own) / 400.0));
    }
    double n = static_cast<double>(ids.size() - 1);
    // Averaging limits the change to 24 points however many opponents there are. Two players at
    // 1500 end at 1512 and 1488 after a win, and stay at 1500 when equal. Adding 0.5 before the
    // floor rounds to the nearest whole rating.
    int after = static_cast<int>(std::floor(own + 24.0 * (score / n - expected / n) + 0.5));
    changes.push_back({id, own, after});
  }
  return changes;
}

}  // namespace corvana::arena
