/*
 * Gives the enums their text forms and turns the records into JSON objects for the UI layer. The
 * builders nest: an event contains its state and, when there is one, its parser output, which
 * contains arrays of observations and unresolved cases. An absent optional is written as null
 * instead of being left out, so the members of an object do not depend on the data.
 */
#include "core/records.hpp"

namespace corvana_arena_client_lib {

namespace json = boost::json;

// Whatever is not DakenCounter becomes "inf-notebook", so a new SourceType needs its own case here
// and in parse_source_type, which must accept the same texts.
std::string_view to_text(SourceType source) {
  return source == SourceType::DakenCounter ? "inf_daken_counter" : "inf-notebook";
}

std::optional<SourceType> parse_source_type(std::string_view text) {
  if (text == "inf_daken_counter") return SourceType::DakenCounter;
  if (text == "inf-notebook") return SourceType::Notebook;
  return std::nullopt;
}

std::string_view to_text(WatcherStatus status) {
  switch (status) {
    case WatcherStatus::Idle: return "IDLE";
    case WatcherStatus::Running: return "RUNNING";
    case WatcherStatus::Stopped: return "STOPPED";
    case WatcherStatus::Error: return "ERROR";
    case WatcherStatus::Unavailable: return "UNAVAILABLE";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler that checks
  // switches can warn when a new status has no case.
  return "IDLE";
}

std::string_view to_text(WatcherEventKind kind) {
  switch (kind) {
    case WatcherEventKind::Started: return "STARTED";
    case WatcherEventKind::Stopped: return "STOPPED";
    case WatcherEventKind::FileChanged: return "FILE_CHANGED";
    case WatcherEventKind::Error: return "ERROR";
  }
  return "ERROR";
}

namespace {
// Zero and the empty string stay as they are, so a reader can tell a score of 0 from an unknown
// one, which is null.
template <class T>
json::value optional_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  return json::value(*v);
}
}  // namespace

json::value to_json(const SourceWatcherState& state) {
  json::array paths;
  for (const auto& p : state.watched_paths) paths.emplace_back(p);
  return json::object{
      {"status", to_text(state.status)},
      {"source", state.source ? json::value(to_text(*state.source)) : json::value(nullptr)},
      {"watchedPaths", std::move(paths)},
      {"detail", state.detail},
      {"lastEventAtMs", optional_value(state.last_event_at_ms)},
  };
}

json::value to_json(const Observation& o) {
  return json::object{
      {"timestamp", o.timestamp},
      {"playStyle", optional_value(o.play_style)},
      {"difficulty", o.difficulty},
      {"title", o.title},
      {"titleSearchKey", o.title_search_key},
      {"score", o.score},
      {"misscount", o.misscount},
  };
}

// Here play_style is a plain string, so an empty one is written as "" and not as the null an
// Observation may carry.
json::value to_json(const UnresolvedCase& u) {
  return json::object{
      {"kind", u.kind},
      {"timestamp", u.timestamp},
      {"playStyle", u.play_style},
      {"difficulty", u.difficulty},
      {"title", u.title},
      {"titleSearchKey", optional_value(u.title_search_key)},
      {"score", optional_value(u.score)},
      {"misscount", optional_value(u.misscount)},
      {"recentCandidateCount", optional_value(u.recent_candidate_count)},
  };
}

// Both arrays keep the order of the vectors, and an empty vector gives an empty array, not null.
json::value to_json(const ParserOutput& p) {
  json::array observations;
  for (const auto& o : p.observations) observations.push_back(to_json(o));
  json::array unresolved;
  for (const auto& u : p.unresolved_cases) unresolved.push_back(to_json(u));
  return json::object{
      {"source", to_text(p.source)},
      {"filePath", p.file_path},
      {"fileSizeBytes", p.file_size_bytes},
      {"observations", std::move(observations)},
      {"unresolvedCases", std::move(unresolved)},
  };
}

// The complete state travels with the event, so a receiver can replace its own copy instead of
// merging changes. The event's detail is separate from the detail inside state.
json::value to_json(const SourceWatcherEvent& e) {
  return json::object{
      {"kind", to_text(e.kind)},
      {"state", to_json(e.state)},
      {"filePath", optional_value(e.file_path)},
      {"detail", e.detail},
      {"occurredAtMs", e.occurred_at_ms},
      {"parserOutput", e.parser_output ? to_json(*e.parser_output) : json::value(nullptr)},
      {"sequence", e.sequence},
  };
}

}  // namespace corvana_arena_client_lib
