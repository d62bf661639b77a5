/*
 * Turns a room's records into the JSON its clients read, by two routes. Large nested messages are
 * appended as text to a JsonText writer, and the write_ functions add to whatever the caller has
 * open there, so the order of calls is the nesting of the output. Small payloads and the lobby
 * entry are built as boost::json objects instead. For a decided match, summarise_match writes the
 * player and round lists once as text, and result_ready_payload then splices that text into each
 * reader's own message. The buffer size in SnapshotWriter is the only state kept from one call to
 * the next.
 */
#include "room_messages.hpp"

#include <algorithm>

namespace json = boost::json;

namespace corvana::arena {

// Carries the join code itself, or null for a room without one, so the result belongs only where
// the code may be seen; lobby_summary gives just a flag. write_snapshot writes the same eight keys
// in the same order by hand, so a setting added here has to be added there too.
json::object RoomSettings::to_json() const {
  json::object o;
  o["visibility"] = visibility;
  o["join_code"] = join_code ? json::value(*join_code) : json::value(nullptr);
  o["mode"] = mode;
  o["win_metric"] = win_metric;
  o["play_style"] = play_style;
  o["level_filter"] = level_filter;
  o["room_comment"] = room_comment;
  o["max_players"] = max_players;
  return o;
}

// The role is not read from the member but follows from `host`, which the caller works out. A host
// is shown as ready whatever its stored flag says: with m.ready false the output still has ready
// true.
void write_player(JsonText& w, const MemberState& m, bool host) {
  w.begin_object()
      .key("player_id").string(m.player_id)
      .key("display_name").string(m.display_name)
      .key("source").string(m.source)
      .key("connected").boolean(m.connected)
      .key("ready").boolean(host ? true : m.ready)
      .key("role").string(host ? "HOST" : "GUEST")
      .key("joined_at").time(m.joined_at)
      .key("left_at").time_or_null(m.left_at)
      .key("rejoin_until").time_or_null(m.rejoin_until)
      .end_object();
}

// Text twin of expected_key_json. Both must keep the same three fields, or the key in a snapshot
// would differ from the one sent when the picks are frozen.
void write_expected_key(JsonText& w, const Chart& c) {
  w.begin_object()
      .key("play_style").string(c.play_style)
      .key("difficulty").string(c.difficulty)
      .key("title_search_key").string(c.title_search_key)
      .end_object();
}

json::object expected_key_json(const Chart& c) {
  json::object o;
  o["play_style"] = c.play_style;
  o["difficulty"] = c.difficulty;
  o["title_search_key"] = c.title_search_key;
  return o;
}

// The chain ends on the key source_meta with its value still owed, so both branches below must
// write exactly one value. The kept text goes in raw, without quoting or checking, and therefore
// has to be one complete JSON value already.
void write_confirmation(JsonText& w, const Confirmation& c) {
  w.begin_object().key("round_index").number(c.round_index).key("player_id").string(c.player_id);
  w.key("status").string(c.status).key("metric_value").number_or_null(c.metric);
  w.key("reason").string_or_null(c.reason).key("submitted_at").time(c.submitted_at);
  w.key("submitted_by").string(c.submitted_by).key("source_meta");
  if (c.source_meta) w.raw(c.source_meta_json);
  else w.null();
  w.end_object();
}

std::string confirmation_payload(const Confirmation& c) {
  JsonText w;
  write_confirmation(w, c);
  return w.take();
}

// Optional parts are written as null instead of being left out, so a reader finds the same
// top-level keys in each room state. The join code is included in full.
void write_snapshot(JsonText& w, const RoomRecord& r, Millis soft_ttl) {
  const RoomSettings& s = r.settings;
  w.begin_object().key("room_id").string(r.id).key("room_state").string(state_name(r.state));
  w.key("settings").begin_object()
      .key("visibility").string(s.visibility)
      .key("join_code").string_or_null(s.join_code)
      .key("mode").string(s.mode)
      .key("win_metric").string(s.win_metric)
      .key("play_style").string(s.play_style)
      .key("level_filter").string(s.level_filter)
      .key("room_comment").string(s.room_comment)
      .key("max_players").number(s.max_players)
      .end_object();
  w.key("host_player_id").string(r.host_id);
  w.key("players").begin_array();
  for (const auto& m : r.members) write_player(w, m, r.is_host(m.player_id));
  w.end_array();
  w.key("picks").begin_array();
  for (const auto& p : r.picks)
    w.begin_object()
        .key("player_id").string(p.player_id)
        .key("pick_chart_key").string(p.chart_key)
        .key("accepted_at").time(p.accepted_at)
        .end_object();
  w.end_array();
  // Whole seconds, with the remainder dropped: 90500 ms is sent as 90. Worked out once so that the
  // frozen rounds and the current round show the same figure.
  const std::int64_t soft_ttl_seconds = soft_ttl / 1000;
  w.key("frozen_rounds").begin_array();
  for (const auto& f : r.frozen) {
    w.begin_object().key("round_index").number(f.index).key("expected_key");
    write_expected_key(w, *f.chart);
    w.key("display").begin_object()
        .key("title").string(f.chart->title)
        .key("level").number(f.chart->level)
        .key("artist").string(f.chart->artist)
        .end_object();
    w.key("started_at").time_or_null(f.started_at).key("soft_ttl_seconds").number(soft_ttl_seconds).end_object();
  }
  w.end_array();
  w.key("current_round");
  if (r.current) {
    w.begin_object().key("round_index").number(r.current->index).key("expected_key");
    // The round's index is used as a position in `frozen`, so that list has to stay in index order
    // from 0. An index beyond its end makes at() throw.
    write_expected_key(w, *r.frozen.at(r.current->index).chart);
    w.key("round_started_at").time(r.current->started_at).key("soft_ttl_seconds").number(soft_ttl_seconds);
    w.key("confirmed").begin_array();
    for (const auto& x : r.current->confirmed) write_confirmation(w, x);
    w.end_array().end_object();
  } else {
    w.null();
  }
  w.key("timers").begin_object()
      .key("ready_check_deadline").time_or_null(r.ready_check_deadline)
      .key("picking_deadline").time_or_null(r.picking_deadline)
      .key("match_deadline").time_or_null(r.match_deadline)
      .key("result_deadline").time_or_null(r.result_deadline)
      .end_object();
  w.key("result_ready").boolean(r.result_ready);
  w.key("created_at").time(r.created_at);
  w.key("closed_at").time_or_null(r.closed_at);
  w.key("close_reason").string_or_null(r.close_reason);
  w.end_object();
}

// An empty member_token leaves the key out altogether. Since the token is what lets a player take
// its seat back, pass it only for the message going to that seat's own connection.
std::string SnapshotWriter::message(const RoomRecord& room, Millis soft_ttl, Millis now, std::string_view type,
                                    std::string_view member_token) {
  JsonText w(reserve_);
  w.begin_object().key("type").string(type).key("room_id").string(room.id);
  w.key("payload").begin_object().key("room_state_snapshot");
  write_snapshot(w, room, soft_ttl);
  if (!member_token.empty()) w.key("member_token").string(member_token);
  w.end_object().key("server_time").time(now).end_object();
  // The estimate only grows: from 1024, a message of 5000 bytes makes the next buffer start at
  // 5000, and a later one of 2000 leaves it there. The size is read before take() gives the text
  // away.
  reserve_ = std::max(reserve_, w.size());
  return w.take();
}

// Keys here are in camel case, unlike those of the room messages. The owner's name stays an empty
// string if no listed member is the host, and currentPlayers counts each listed member, including
// those kept in the list after leaving a match.
json::object lobby_summary(const RoomRecord& r) {
  json::object o;
  o["roomId"] = r.id;
  o["roomName"] = r.settings.room_comment;
  o["mode"] = r.settings.mode;
  o["playStyle"] = r.settings.play_style;
  o["levelFilter"] = r.settings.level_filter;
  o["winMetric"] = r.settings.win_metric;
  std::string owner;
  for (const auto& m : r.members)
    if (r.is_host(m.player_id)) owner = m.display_name;
  o["ownerDisplayName"] = owner;
  o["hasJoinCode"] = r.settings.join_code.has_value();
  o["currentPlayers"] = r.members.size();
  o["maxPlayers"] = r.settings.max_players;
  return o;
}

// Adds three keys to an object the caller has already opened and will close. The delta is derived,
// not stored: 1500 before and 1488 after gives -12.
void write_rating(JsonText& w, const RatingChange* c) {
  if (!c) {
    w.key("rating_before").null().key("rating_after").null().key("rating_delta").null();
    return;
  }
  w.key("rating_before").number(c->before).key("rating_after").number(c->after);
  w.key("rating_delta").number(c->after - c->before);
}

// The pointer leads into `ratings`, so it holds only while this result lives and that vector is
// unchanged. Null means this player has no entry, even if others in the match do.
const RatingChange* MatchResult::rating_of(const std::string& player_id) const {
  for (const auto& c : ratings)
    if (c.player_id == player_id) return &c;
  return nullptr;
}

// The buffer is sized for the two ready-made texts plus 512 bytes for the fields around them. The
// round counts come from `room`, so it must still hold the frozen and ended rounds of this match.
std::string result_ready_payload(const RoomRecord& room, const MatchResult& r, const std::string& player_id) {
  JsonText w(r.per_player.size() + r.per_round.size() + 512);
  w.begin_object().key("room_id").string(room.id);
  w.key("summary").begin_object()
      .key("mode").string(room.settings.mode)
      .key("win_metric").string(room.settings.win_metric)
      .key("total_rounds").number(static_cast<std::int64_t>(room.frozen.size()))
      .key("completed_rounds").number(static_cast<std::int64_t>(room.ended.size()));
  w.key("winner_player_ids").begin_array();
  for (const auto& id : r.winners) w.string(id);
  w.end_array();
  // Rated for this reader when its own rating changed: a member who did not prove its player id
  // reads the match as unrated, as does everyone when fewer than two proved theirs.
  const RatingChange* own = r.rating_of(player_id);
  w.key("is_draw").boolean(r.is_draw).key("is_rated").boolean(own != nullptr).key("rated_block_reason");
  // The order of the tests decides the reason. An own rating change wins, then a private room, and
  // only then is match_ratable asked: if the match could be rated, the obstacle was this player's
  // unproven id, otherwise nobody could be rated.
  if (own) w.null();
  else if (room.settings.visibility == "PRIVATE") w.string("private_room");
  else w.string(match_ratable(room) ? "identity_unproven" : "rating_unavailable");
  // The reader's own rating figures sit at the top of its summary.
  write_rating(w, own);
  w.end_object();
  w.key("per_player").raw(r.per_player).key("per_round").raw(r.per_round).end_object();
  return w.take();
}

// Expects `outcome` to have been worked out from this same `room`, because rounds are paired by
// position and totals by player id. One slot order is taken at the start and used for the winners,
// the results and the player list alike.
MatchResult summarise_match(const RoomRecord& room, const MatchOutcome& outcome, bool rated,
                            std::vector<RatingChange> ratings) {
  auto order = room.slot_order();
  JsonText rounds(2048);
  rounds.begin_object().key("rounds").begin_array();
  for (std::size_t k = 0; k < room.ended.size(); ++k) {
    const EndedRound& e = room.ended[k];
    // Scores are matched by position in `ended`, while the chart is found through the round's own
    // index in `frozen`. at() throws if the outcome holds fewer rounds than have ended.
    const RoundScore& score = outcome.rounds.at(k);
    const Chart& chart = *room.frozen.at(e.index).chart;
    rounds.begin_object().key("round_index").number(e.index);
    rounds.key("display").begin_object()
        .key("title").string(chart.title)
        .key("artist").string(chart.artist)
        .key("level").number(chart.level)
        .end_object();
    rounds.key("artist").string(chart.artist).key("expected_key");
    write_expected_key(rounds, chart);
    rounds.key("winner_player_ids").begin_array();  // in slot order
    for (const MemberState* m : order)
      if (score.won(m->player_id)) rounds.string(m->player_id);
    rounds.end_array();
    rounds.key("round_started_at").time(e.started_at);
    rounds.key("results").begin_array();
    for (const MemberState* m : order) {
      auto it = std::find_if(e.confirmed.begin(), e.confirmed.end(),
                             [&](const Confirmation& c) { return c.player_id == m->player_id; });
      // A member without a confirmation for this round gets no entry at all, so three members with
      // two confirmations give two results.
      if (it == e.confirmed.end()) continue;
      // A confirmed player may be missing from the points map and is then written with 0 arena
      // points.
      auto points = score.points.find(it->player_id);
      rounds.begin_object()
          .key("player_id").string(it->player_id)
          .key("display_name").string(m->display_name)
          .key("metric_value").number_or_null(it->metric)
          .key("arena_points").number(points == score.points.end() ? 0 : points->second)
          .key("status").string(it->status)
          .key("reason").string_or_null(it->reason)
          .key("submitted_at").time(it->submitted_at)
          .key("submitted_by").string(it->submitted_by)
          .key("source_meta");
      if (it->source_meta) rounds.raw(it->source_meta_json);
      else rounds.null();
      rounds.end_object();
    }
    rounds.end_array().end_object();
  }
  rounds.end_array().end_object();

  MatchResult out;
  out.winners = outcome.winners;
  out.is_draw = outcome.is_draw;
  out.rated = rated;
  // Has to happen before the players are written, since out.rating_of below searches this vector;
  // moved later, each rating would come out as null.
  out.ratings = std::move(ratings);
  JsonText players(1024);
  players.begin_object().key("players").begin_array();
  for (const MemberState* m : order) {
    // Every member in slot order needs a total, even one that confirmed nothing, because at()
    // throws on a missing id.
    const auto& t = outcome.totals.at(m->player_id);
    players.begin_object()
        .key("player_id").string(m->player_id)
        .key("display_name").string(m->display_name)
        .key("total_points").number(t.points)
        .key("total_ex_score").number(t.ex)
        .key("round_wins").number(t.wins)
        .key("last_confirmed_at").time_or_null(t.last_confirmed);
    // This text is shared by all readers, so each member sees the rating change of the others
    // here, besides its own at the top of the summary.
    write_rating(players, out.rating_of(m->player_id));
    players.end_object();
  }
  players.end_array().end_object();
  out.per_player = players.take();
  out.per_round = rounds.take();
  return out;
}

// The small payloads: keys in the order the messages have always carried them.
json::object error_payload(std::string_view code, std::string_view message) {
  // The json object copies the text of its string views, so the arguments need to last only for
  // the call. The same goes for the payloads below.
  return {{"code", code}, {"message", message}};
}

json::object rejection_payload(std::string_view reason) { return {{"reason", reason}}; }

json::object ready_changed_payload(std::string_view player_id, bool ready) {
  return {{"player_id", player_id}, {"ready", ready}};
}

json::object match_found_payload(std::string_view event_id, Millis at) {
  return {{"kind", "match_found"}, {"event_id", event_id}, {"scheduled_at", iso8601(at)}};
}

json::object pick_accepted_payload(std::string_view player_id, std::string_view chart_key) {
  return {{"player_id", player_id}, {"pick_chart_key", chart_key}};
}

// Sends only the index and expected key of each round; title, level and artist reach the client
// through the snapshot. Each round must have its chart set, as the pointer is followed directly.
json::object picks_frozen_payload(const std::vector<FrozenRound>& rounds) {
  json::array list;
  for (const auto& f : rounds)
    list.push_back(json::object{{"round_index", f.index}, {"expected_key", expected_key_json(*f.chart)}});
  return {{"frozen_rounds", std::move(list)}};
}

json::object round_begin_payload(int round_index, Millis started_at) {
  return {{"round_index", round_index}, {"round_started_at", iso8601(started_at)}};
}

json::object round_ended_payload(int round_index) { return {{"round_index", round_index}}; }

json::object force_advance_payload(int round_index, const std::vector<std::string>& timed_out) {
  // When nobody timed out this is an empty array, not null.
  json::array list(timed_out.begin(), timed_out.end());
  return {{"round_index", round_index}, {"timed_out_players", std::move(list)}};
}

json::object room_closed_payload(std::string_view reason, Millis closed_at, bool result_ready,
                                 std::string_view event_id) {
  return {{"close_reason", reason},
          {"closed_at", iso8601(closed_at)},
          {"result_ready", result_ready},
          {"event_id", event_id}};
}

}  // namespace corvana::arena
