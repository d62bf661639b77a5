#pragma once

// Records that the parsers and the watcher hand on to the UI layer, with their JSON forms
// (members in the order they are written).

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvana_arena_client_lib {

enum class SourceType { DakenCounter, Notebook };

std::string_view to_text(SourceType source);            // "inf_daken_counter" / "inf-notebook"
std::optional<SourceType> parse_source_type(std::string_view text);  // exact, case-sensitive

struct SourcePathsConfig {
  std::string daken_today_update_xml;       // dakenTodayUpdateXml
  std::string notebook_export_recent_json;  // notebookExportRecentJson
  std::string notebook_records_recent_json; // notebookRecordsRecentJson (the summary file)
};

enum class WatcherStatus { Idle, Running, Stopped, Error, Unavailable };
std::string_view to_text(WatcherStatus status);

struct SourceWatcherState {
  WatcherStatus status = WatcherStatus::Idle;
  std::optional<SourceType> source;
  std::vector<std::string> watched_paths;
  std::string detail = "Watcher not started.";
  std::optional<std::uint64_t> last_event_at_ms;
};

enum class WatcherEventKind { Started, Stopped, FileChanged, Error };
std::string_view to_text(WatcherEventKind kind);

struct Observation {
  std::string timestamp;
  std::optional<std::string> play_style;
  std::string difficulty;
  std::string title;
  std::string title_search_key;
  std::uint32_t score = 0;
  std::uint32_t misscount = 0;
};

struct UnresolvedCase {
  std::string kind;  // "resolved_partial" or "ambiguous_recent"
  std::string timestamp;
  std::string play_style;
  std::string difficulty;
  std::string title;
  std::optional<std::string> title_search_key;
  std::optional<std::uint32_t> score;
  std::optional<std::uint32_t> misscount;
  std::optional<std::uint32_t> recent_candidate_count;
};

struct ParserOutput {
  SourceType source = SourceType::DakenCounter;
  std::string file_path;
  std::uint64_t file_size_bytes = 0;
  std::vector<Observation> observations;
  std::vector<UnresolvedCase> unresolved_cases;
};

struct SourceWatcherEvent {
  WatcherEventKind kind = WatcherEventKind::Started;
  SourceWatcherState state;
  std::optional<std::string> file_path;
  std::string detail;
  std::uint64_t occurred_at_ms = 0;
  std::optional<ParserOutput> parser_output;
  // Strictly increasing over all events of the process, in the order they are emitted: a receiver
  // drops an event whose number is not above the last one it applied.
  std::uint64_t sequence = 0;
};

inline constexpr std::string_view kSourceWatcherEventName = "source-watcher://event";

boost::json::value to_json(const SourceWatcherState& state);
boost::json::value to_json(const Observation& observation);
boost::json::value to_json(const UnresolvedCase& unresolved);
boost::json::value to_json(const ParserOutput& output);
boost::json::value to_json(const SourceWatcherEvent& event);

}  // namespace corvana_arena_client_lib
