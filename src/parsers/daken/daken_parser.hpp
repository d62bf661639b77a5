#pragma once

// The keystroke counter's parser: reports each play of today_update.xml once, oldest new play
// first. The tool rewrites the file in place after every play (truncate, then buffered writes),
// so a read counts only when it holds the whole document, unchanged from its start to its end;
// anything else is a file caught mid-write and is read again, never taken as "no plays".

#include "core/expected.hpp"
#include "parsers/daken/daken_item.hpp"
#include "parsers/diagnostics.hpp"
#include "parsers/file_text.hpp"
#include "parsers/result_parser.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvana_arena_client_lib {

struct TodayUpdateRead {
  std::vector<daken::ParsedItem> items;  // file order
  std::vector<std::string> skipped;      // failure texts of items that could not be parsed
};

// How much of a document the text holds: nothing, an open root element (the writer is not
// done), or a closed root element.
enum class DocumentState { Empty, Open, Closed };
DocumentState today_update_document_state(std::string_view text);

// Items parsed before, by their text: the file is rewritten whole after every play, but only its
// newest item is new, and parsing an item (Unicode normalisation) is the costly part.
struct CachedItem {
  std::optional<daken::ParsedItem> item;
  std::string failure;
};
struct ItemTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using ItemCache = std::unordered_map<std::string, CachedItem, ItemTextHash, std::equal_to<>>;

// Reads the items of the file's text, already known to be UTF-8. An "<item>" without its
// "</item>" fails; an item whose own fields fail is skipped: the tool writes "?" for an unknown
// miss count, and such an item must not block every later play. With a cache, items are taken
// from it by their text, and it is left holding exactly this text's items.
Expected<TodayUpdateRead> parse_today_update(std::string_view text, ItemCache* cache = nullptr);

// A broken file is read again once the folder has been quiet this long...
inline constexpr std::chrono::milliseconds kDakenRetryWait{250};
// ...and reported as an error only once it has stayed broken this long.
inline constexpr std::chrono::milliseconds kDakenBrokenBound{2000};

class DakenParser final : public ResultParser {
 public:
  explicit DakenParser(const SourcePathsConfig& paths, ParserRuntime runtime = {},
                       DiagnosticWriter diagnostics = write_stderr_line);
  ParseOutcome parse_change(const std::filesystem::path& changed_path) override;
  ParseOutcome on_idle() override;

 private:
  struct Attempt;
  struct Broken {
    ParserRuntime::Clock::time_point since;
    ParserRuntime::Clock::time_point last_attempt;
    bool reported = false;
  };

  // `explain`: say what is wrong with a half-written file, which costs a scan of it.
  Attempt attempt(bool explain) const;
  ParseOutcome take(Attempt attempt, ParserOutput output);
  std::vector<Observation> apply(const TodayUpdateRead& read);
  void note_broken();

  std::filesystem::path file_path_;
  std::string file_key_;
  ParserRuntime runtime_;
  DiagnosticWriter diagnostics_;

  // Until the first whole read since the start, nothing is reported: that read is the baseline.
  bool baseline_pending_ = false;
  // How many times each item key stood in the file, at most, since the baseline. Counting keeps a
  // replay with the very same result apart from the play before it.
  std::unordered_map<std::string, std::uint32_t> seen_;
  std::size_t seen_items_ = 0;
  // The last whole read: its version when that alone identifies it, and its content's
  // fingerprint, so a version already parsed is not parsed again.
  std::optional<FileStamp> last_whole_;
  std::optional<std::size_t> last_fingerprint_;
  std::optional<Broken> broken_;  // set while the file reads as half written
  mutable ItemCache items_;
};

}  // namespace corvana_arena_client_lib
