#include "parsers/notebook/notebook_parser.hpp"

#include "parsers/catalog/chart_master.hpp"
#include "parsers/file_text.hpp"
#include "text/unicode.hpp"
#include "watchers/path_key.hpp"

#include <thread>

namespace corvana_arena_client_lib {

namespace {

using notebook::RecentEntry;
using notebook::RecentIndex;
using notebook::SummaryChange;

enum class Kind { ResolvedFull, ResolvedPartial, UnresolvedAlias, AmbiguousRecent };

struct Resolution {
  const SummaryChange* change = nullptr;
  std::vector<std::string> warnings;
  std::optional<std::string> key;
  std::optional<RecentEntry> match;  // a copy: a later re-read replaces the index
  std::uint32_t candidates = 0;
  Kind kind = Kind::UnresolvedAlias;
};

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::string chart_text(const SummaryChange& c) {
  return c.title + " / " + std::string(c.play_style) + " / " + std::string(c.difficulty) + " @ " + c.timestamp;
}

}  // namespace

void sleep_for_real(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

struct NotebookParser::RecentRead {
  std::optional<std::string> failure;
  RecentIndex index;  // empty when the file could not be parsed in time
};

NotebookParser::NotebookParser(const SourcePathsConfig& paths, NotebookParserOptions options)
    : options_(std::move(options)),
      catalog_(load_alias_catalog(options_.chart_master ? std::string_view(*options_.chart_master) : embedded_chart_master(),
                                  options_.diagnostics)),
      summary_path_(text::trim(paths.notebook_records_recent_json)),
      recent_path_(text::trim(paths.notebook_export_recent_json)),
      summary_key_(normalize_path_key(summary_path_)) {
  if (!metadata_readable(summary_path_)) return;
  auto content = read_utf8_file(summary_path_);
  if (!content) return;
  auto snapshot = notebook::read_summary(content.value(), nullptr);
  if (snapshot) baseline_ = std::move(snapshot).value();
}

NotebookParser::RecentRead NotebookParser::read_recent_index() const {
  RecentRead read;
  if (!metadata_readable(recent_path_)) {
    read.failure = "Failed to read " + path_text(recent_path_) + ": file does not exist.";
    return read;
  }
  std::string reason;
  for (int attempt = 1; attempt <= kParseAttempts; ++attempt) {
    auto content = read_utf8_file(recent_path_);
    if (!content) {
      read.failure = content.error();
      return read;
    }
    auto index = notebook::read_recent(content.value(), options_.diagnostics);
    if (index) {
      read.index = std::move(index).value();
      return read;
    }
    reason = index.error();
    if (attempt < kParseAttempts) options_.sleep(kReparseWait);
  }
  options_.diagnostics("inf-notebook: could not parse export/recent.json yet (" + path_text(recent_path_) + "): " + reason);
  return read;
}

ParseOutcome NotebookParser::parse_change(const std::filesystem::path& changed_path) {
  const auto size = changed_file_size(changed_path);
  if (!size) return ParseFailure{size.error()};

  ParserOutput output;
  output.source = SourceType::Notebook;
  output.file_size_bytes = size.value();
  if (normalize_path_key(changed_path) != summary_key_) {
    output.file_path = path_text(changed_path);
    return output;
  }
  output.file_path = path_text(summary_path_);

  // The tool truncates and rewrites the file in place: give it time, then retry a partial read.
  options_.sleep(kSummarySettleWait);
  if (!metadata_readable(summary_path_)) return ParseFailure{"Failed to read " + path_text(summary_path_) + ": file does not exist."};
  std::optional<notebook::SummarySnapshot> current;
  std::string reason;
  for (int attempt = 1; attempt <= kParseAttempts && !current; ++attempt) {
    auto content = read_utf8_file(summary_path_);
    if (!content) return ParseFailure{content.error()};
    auto snapshot = notebook::read_summary(content.value(), &options_.diagnostics);
    if (snapshot) {
      current = std::move(snapshot).value();
    } else {
      reason = snapshot.error();
      if (attempt < kParseAttempts) options_.sleep(kReparseWait);
    }
  }
  if (!current) {
    options_.diagnostics("inf-notebook: ignored summary update because records/summary.json is not readable yet (" +
                         path_text(summary_path_) + "): " + reason);
    return IgnoreChange{};
  }

  // The baseline moves before export/recent.json is consulted, so a later failure does not make
  // a later event report these changes again.
  const std::vector<SummaryChange> changes = notebook::diff_summaries(baseline_, *current);
  baseline_ = std::move(*current);
  if (changes.empty()) return output;

  RecentRead recent = read_recent_index();
  if (recent.failure) return ParseFailure{*recent.failure};

  std::vector<Resolution> resolutions;
  resolutions.reserve(changes.size());
  for (const SummaryChange& change : changes) {
    Resolution r;
    r.change = &change;
    auto found = recent.index.find(change.timestamp);
    for (int extra = 0; extra < kExtraRecentReads && found == recent.index.end(); ++extra) {
      options_.sleep(kRecentRetryWait);
      RecentRead again = read_recent_index();
      if (again.failure) return ParseFailure{*again.failure};
      recent = std::move(again);
      found = recent.index.find(change.timestamp);
    }
    const std::vector<RecentEntry>* candidates = found == recent.index.end() ? nullptr : &found->second;
    r.candidates = candidates ? static_cast<std::uint32_t>(candidates->size()) : 0;

    r.key = catalog_.resolve_title(change.title);
    if (r.key && !catalog_.contains_chart(change.play_style, change.difficulty, *r.key)) r.key.reset();
    if (!r.key) {
      r.kind = Kind::UnresolvedAlias;
    } else if (r.candidates == 0) {
      r.kind = Kind::ResolvedPartial;
    } else if (r.candidates == 1) {
      r.kind = Kind::ResolvedFull;
      r.match = candidates->front();
      if (r.match->music != change.title) {
        r.warnings.push_back("recent.music mismatch at " + change.timestamp + ": summary='" + change.title + "' recent='" +
                             r.match->music + "'");
      }
      if (r.match->difficulty_name && *r.match->difficulty_name != change.difficulty) {
        r.warnings.push_back("recent.difficulty mismatch at " + change.timestamp + ": summary='" + std::string(change.difficulty) +
                             "' recent='" + std::string(*r.match->difficulty_name) + "' (raw='" + r.match->difficulty_text + "')");
      }
    } else {
      r.kind = Kind::AmbiguousRecent;
    }
    resolutions.push_back(std::move(r));
  }

  int counts[4] = {0, 0, 0, 0};
  for (const Resolution& r : resolutions) {
    const SummaryChange& c = *r.change;
    ++counts[static_cast<int>(r.kind)];
    for (const std::string& warning : r.warnings) options_.diagnostics("inf-notebook warning: " + warning);
    switch (r.kind) {
      case Kind::ResolvedFull: {
        Observation o;
        o.timestamp = c.timestamp;
        o.play_style = std::string(c.play_style);
        o.difficulty = std::string(c.difficulty);
        o.title = c.title;
        o.title_search_key = *r.key;
        o.score = r.match->score;
        o.misscount = r.match->misscount;
        output.observations.push_back(std::move(o));
        break;
      }
      case Kind::ResolvedPartial:
      case Kind::AmbiguousRecent: {
        const bool partial = r.kind == Kind::ResolvedPartial;
        options_.diagnostics(std::string("inf-notebook ") + (partial ? "resolved_partial: " : "ambiguous_recent: ") +
                             chart_text(c) + (partial ? " (summary updated, recent not reflected yet)" : ""));
        UnresolvedCase u;
        u.kind = partial ? "resolved_partial" : "ambiguous_recent";
        u.timestamp = c.timestamp;
        u.play_style = std::string(c.play_style);
        u.difficulty = std::string(c.difficulty);
        u.title = c.title;
        u.title_search_key = r.key;
        u.score = c.score;
        u.misscount = c.misscount;
        u.recent_candidate_count = partial ? 0 : r.candidates;
        output.unresolved_cases.push_back(std::move(u));
        break;
      }
      case Kind::UnresolvedAlias:
        options_.diagnostics("inf-notebook unresolved_alias: " + chart_text(c));
        break;
    }
  }
  options_.diagnostics("inf-notebook summary diff processed: resolved_full=" + std::to_string(counts[0]) +
                       ", resolved_partial=" + std::to_string(counts[1]) + ", unresolved_alias=" + std::to_string(counts[2]) +
                       ", ambiguous_recent=" + std::to_string(counts[3]));
  return output;
}

}  // namespace corvana_arena_client_lib
