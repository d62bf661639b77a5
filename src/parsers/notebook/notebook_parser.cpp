/*
 * Turns rewrites of two JSON files into observations, unresolved cases and diagnostics.
 * Construction takes a baseline summary; parse_change reads the summary again, diffs it against
 * the baseline, moves the baseline forward and matches the changes by timestamp against the recent
 * index. Changes with a catalogue key but no entry yet go to pending_, which later calls of
 * parse_change or on_idle drain through settle_pending, and report turns the resolutions into
 * output. Waits go through options_.runtime, and a sleep that returns false ends the call with
 * IgnoreChange.
 */
#include "parsers/notebook/notebook_parser.hpp"

#include "core/path_key.hpp"
#include "parsers/catalog/chart_master.hpp"
#include "parsers/file_text.hpp"
#include "text/unicode.hpp"

#include <algorithm>

namespace corvana_arena_client_lib {

namespace {

using notebook::RecentEntry;
using notebook::RecentIndex;
using notebook::SummaryChange;

// Waiting is the one state that moves on: a change with a catalogue key starts there and becomes
// ResolvedFull or AmbiguousRecent when the index has its timestamp, or ResolvedPartial when its
// deadline passes. UnresolvedAlias is final and is not looked up in the index.
enum class Kind { ResolvedFull, ResolvedPartial, UnresolvedAlias, AmbiguousRecent, Waiting };

// The error_code overload does not throw on a failed lookup, which counts as not readable. Only
// existence is tested, so reading the file can still fail afterwards.
bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::string chart_text(const SummaryChange& c) {
  return c.title + " / " + std::string(c.play_style) + " / " + std::string(c.difficulty) + " @ " + c.timestamp;
}

}  // namespace

// `key` is set for every kind but UnresolvedAlias, and `match` for ResolvedFull only. report
// dereferences both for ResolvedFull without a check, so code that sets that kind must fill them.
struct NotebookParser::Resolution {
  SummaryChange change;
  Kind kind = Kind::UnresolvedAlias;
  std::optional<std::string> key;
  std::optional<RecentEntry> match;
  std::uint32_t candidates = 0;
  std::vector<std::string> warnings;
};

// With neither `failure` nor `stopped` set, callers use `index` as it is; an empty one then simply
// means that no entry has been found yet.
struct NotebookParser::RecentRead {
  std::optional<std::string> failure;
  RecentIndex index;  // empty when the file could not be parsed in time
  bool stopped = false;
};

// The outcome is one of `snapshot`, `known`, `missing`, `failure` or `reason`. `fingerprint` is
// filled only once the text has passed the UTF-8 check.
struct NotebookParser::SummaryRead {
  std::optional<notebook::SummarySnapshot> snapshot;
  bool known = false;  // the content the baseline was read from: not parsed again
  FileStamp stamp;
  bool settled = false;
  std::size_t fingerprint = 0;
  bool missing = false;
  std::optional<std::string> failure;  // an I/O error or text that is not UTF-8
  std::string reason;                // why a read text is not a summary (yet)
};

// The initialisers run in the order the fields are declared: the catalogue needs options_ already
// moved in, and the keys need the trimmed paths. Reordering the fields in the class would break
// this.
NotebookParser::NotebookParser(const SourcePathsConfig& paths, NotebookParserOptions options)
    : options_(std::move(options)),
      catalog_(load_alias_catalog(options_.chart_master ? std::string_view(*options_.chart_master) : embedded_chart_master(),
                                  options_.diagnostics)),
      summary_path_(path_from_utf8(text::trim(paths.notebook_records_recent_json))),
      recent_path_(path_from_utf8(text::trim(paths.notebook_export_recent_json))),
      summary_key_(normalize_path_key(summary_path_)),
      recent_key_(normalize_path_key(recent_path_)) {
  // The summary at the start holds what was played before it. No summary yet: every chart of the
  // first one is new. A summary caught mid-write is waited for, never taken as "no plays".
  SummaryRead first = read_summary_once(false, false);
  if (first.snapshot) {
    baseline_ = std::move(*first.snapshot);
    remember_baseline_version(first);
  } else if (!first.missing) {
    // Reached for an I/O error or invalid UTF-8 as well as for a partial text. on_idle counts
    // kBaselineBound from this time.
    baseline_pending_since_ = options_.runtime.now();
  }
}

// An unsettled stamp is dropped, because a later write could leave the same stamp and parse_change
// would then skip a real change. The fingerprint is kept either way, so the same text is still
// recognised after a read.
void NotebookParser::remember_baseline_version(const SummaryRead& read) {
  baseline_stamp_.reset();
  if (read.settled) baseline_stamp_ = read.stamp;
  baseline_fingerprint_ = read.fingerprint;
}

// Makes one attempt without sleeping; retries belong to the callers. The JSON parse comes last,
// after the file state, the UTF-8 check and the fingerprint comparison.
NotebookParser::SummaryRead NotebookParser::read_summary_once(bool with_diagnostics, bool skip_known) const {
  SummaryRead read;
  FileSnapshot file = read_file_snapshot(summary_path_);
  read.stamp = file.stamp;
  read.settled = file.settled;
  switch (file.state) {
    case FileSnapshot::State::Missing: read.missing = true; return read;
    case FileSnapshot::State::Failed: read.failure = std::move(file.error); return read;
    // An overlapping rewrite sets `reason` and not `failure`, so parse_change tries again instead
    // of ending at once.
    case FileSnapshot::State::ChangedWhileRead:
      read.reason = "records/summary.json changed while it was read.";
      return read;
    case FileSnapshot::State::Read: break;
  }
  if (!text::is_valid_utf8(file.content)) {
    read.failure = "Failed to read " + path_text(summary_path_) + ": stream did not contain valid UTF-8";
    return read;
  }
  read.fingerprint = content_fingerprint(file.content);
  // While no baseline version has been noted, the empty optional compares unequal to every
  // fingerprint and the text is parsed.
  if (skip_known && baseline_fingerprint_ == read.fingerprint) {
    read.known = true;
    return read;
  }
  auto snapshot = notebook::read_summary(file.content, with_diagnostics ? &options_.diagnostics : nullptr);
  if (snapshot) {
    read.snapshot = std::move(snapshot).value();
  } else {
    read.reason = snapshot.error();
  }
  return read;
}

// Makes up to three attempts with 80 ms between them, so at most 160 ms of sleep. A missing,
// unreadable or non-UTF-8 file ends it at once with `failure`; a file that changed during the read
// or did not parse is tried again, and after the last attempt yields an empty index and a
// diagnostic.
NotebookParser::RecentRead NotebookParser::read_recent_index() const {
  RecentRead read;
  if (!metadata_readable(recent_path_)) {
    read.failure = "Failed to read " + path_text(recent_path_) + ": file does not exist.";
    return read;
  }
  std::string reason;
  for (int attempt = 1; attempt <= kParseAttempts; ++attempt) {
    FileSnapshot file = read_file_snapshot(recent_path_);
    // The file can vanish after the check above or between two attempts.
    if (file.state == FileSnapshot::State::Missing) {
      read.failure = "Failed to read " + path_text(recent_path_) + ": file does not exist.";
      return read;
    }
    if (file.state == FileSnapshot::State::Failed) {
      read.failure = std::move(file.error);
      return read;
    }
    if (file.state == FileSnapshot::State::ChangedWhileRead) {
      reason = "Failed to parse export/recent.json payload: the file changed while it was read";
    } else if (!text::is_valid_utf8(file.content)) {
      read.failure = "Failed to read " + path_text(recent_path_) + ": stream did not contain valid UTF-8";
      return read;
    } else {
      auto index = notebook::read_recent(file.content, options_.diagnostics);
      if (index) {
        read.index.swap(index.value());
        return read;
      }
      reason = index.error();
    }
    if (attempt < kParseAttempts && !options_.runtime.sleep(kReparseWait)) {
      read.stopped = true;
      return read;
    }
  }
  options_.diagnostics("inf-notebook: could not parse export/recent.json yet (" + path_text(recent_path_) + "): " + reason);
  return read;
}

// A known title is not enough: the catalogue must also hold the chart for this play style and
// difficulty under that key, or the change ends as UnresolvedAlias.
std::optional<std::string> NotebookParser::resolve_key(const SummaryChange& change) const {
  auto key = catalog_.resolve_title(change.title);
  if (key && !catalog_.contains_chart(change.play_style, change.difficulty, *key)) key.reset();
  return key;
}

namespace {

// Full or ambiguous once export/recent.json has entries at the change's timestamp.
void classify_with_candidates(const std::vector<RecentEntry>& candidates, const SummaryChange& c, Kind& kind,
                              std::optional<RecentEntry>& match, std::uint32_t& count, std::vector<std::string>& warnings) {
  // `candidates` must not be empty, since front() is read below; both callers pass a vector found
  // in the index, where a timestamp is created together with its first entry. Two entries at one
  // timestamp give a count of 2 and AmbiguousRecent, with `match` left empty.
  count = static_cast<std::uint32_t>(candidates.size());
  if (count > 1) {
    kind = Kind::AmbiguousRecent;
    return;
  }
  kind = Kind::ResolvedFull;
  match = candidates.front();
  // Mismatches only warn: the timestamp alone decides the match, so the kind stays ResolvedFull
  // and the entry's numbers are used.
  if (match->music != c.title) {
    warnings.push_back("recent.music mismatch at " + c.timestamp + ": summary='" + c.title + "' recent='" + match->music + "'");
  }
  if (match->difficulty_name && *match->difficulty_name != c.difficulty) {
    warnings.push_back("recent.difficulty mismatch at " + c.timestamp + ": summary='" + std::string(c.difficulty) +
                       "' recent='" + std::string(*match->difficulty_name) + "' (raw='" + match->difficulty_text + "')");
  }
}

}  // namespace

// Moves decided charts to `out` and keeps the others, both in their existing order. A found entry
// wins even after the deadline. For a deadline at 10,000 ms, a chart without an entry stays at
// 9,999 ms and becomes ResolvedPartial at 10,000 ms. An empty index settles just the overdue
// charts.
void NotebookParser::settle_pending(const RecentIndex& index, std::vector<Resolution>& out) {
  const auto now = options_.runtime.now();
  std::vector<Pending> still;
  for (Pending& p : pending_) {
    auto found = index.find(p.change.timestamp);
    if (found == index.end() && now < p.deadline) {
      still.push_back(std::move(p));
      continue;
    }
    Resolution r;
    r.change = std::move(p.change);
    r.key = std::move(p.key);
    if (found == index.end()) {
      r.kind = Kind::ResolvedPartial;
    } else {
      classify_with_candidates(found->second, r.change, r.kind, r.match, r.candidates, r.warnings);
    }
    out.push_back(std::move(r));
  }
  pending_ = std::move(still);
}

// `counts` holds full, partial, unresolved alias and ambiguous, in that order. A Waiting chart is
// logged but neither counted nor output, because it comes through here again once settled. An
// unresolved alias adds no UnresolvedCase. A null `closing` leaves out the totals.
void NotebookParser::report(const std::vector<Resolution>& resolutions, const char* closing, ParserOutput& output) const {
  int counts[4] = {0, 0, 0, 0};
  for (const Resolution& r : resolutions) {
    const SummaryChange& c = r.change;
    for (const std::string& warning : r.warnings) options_.diagnostics("inf-notebook warning: " + warning);
    switch (r.kind) {
      case Kind::ResolvedFull: {
        ++counts[0];
        Observation o;
        o.timestamp = c.timestamp;
        o.play_style = std::string(c.play_style);
        o.difficulty = std::string(c.difficulty);
        o.title = c.title;
        o.title_search_key = *r.key;
        // Score and miss count come from the recent entry here; the unresolved cases below take
        // them from the summary change.
        o.score = r.match->score;
        o.misscount = r.match->misscount;
        output.observations.push_back(std::move(o));
        break;
      }
      case Kind::ResolvedPartial:
      case Kind::AmbiguousRecent: {
        const bool partial = r.kind == Kind::ResolvedPartial;
        ++counts[partial ? 1 : 3];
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
        // 0 means that no entry was found, while an ambiguous case carries 2 or more.
        u.recent_candidate_count = partial ? 0 : r.candidates;
        output.unresolved_cases.push_back(std::move(u));
        break;
      }
      case Kind::UnresolvedAlias:
        ++counts[2];
        options_.diagnostics("inf-notebook unresolved_alias: " + chart_text(c));
        break;
      case Kind::Waiting:
        options_.diagnostics("inf-notebook waiting for export/recent.json: " + chart_text(c));
        break;
    }
  }
  if (!closing) return;
  options_.diagnostics(std::string(closing) + "resolved_full=" + std::to_string(counts[0]) + ", resolved_partial=" +
                       std::to_string(counts[1]) + ", unresolved_alias=" + std::to_string(counts[2]) +
                       ", ambiguous_recent=" + std::to_string(counts[3]));
}

namespace {
constexpr const char* kSummaryClosing = "inf-notebook summary diff processed: ";
constexpr const char* kCatchUpClosing = "inf-notebook export/recent.json caught up: ";
}  // namespace

ParseOutcome NotebookParser::parse_change(const std::filesystem::path& changed_path) {
  // Looked up first, so a changed file that is gone fails before the baseline or pending_ is
  // touched.
  const auto size = changed_file_size(changed_path);
  if (!size) return ParseFailure{size.error()};

  ParserOutput output;
  output.source = SourceType::Notebook;
  output.file_size_bytes = size.value();
  const std::string changed_key = normalize_path_key(changed_path);
  if (changed_key != summary_key_) {
    output.file_path = path_text(changed_path);
    // export/recent.json caught up with charts held back for it.
    if (changed_key != recent_key_ || pending_.empty()) return output;
    RecentRead recent = read_recent_index();
    if (recent.stopped) return IgnoreChange{};
    // Returning before settle_pending leaves pending_ as it was, for a later event or on_idle.
    if (recent.failure) return ParseFailure{*recent.failure};
    std::vector<Resolution> settled;
    settle_pending(recent.index, settled);
    if (!settled.empty()) report(settled, kCatchUpClosing, output);
    return output;
  }
  output.file_path = path_text(summary_path_);
  // The version the baseline was read from (the tool's writes raise one notification each): no
  // change, and no need to wait for the tool or to read it again.
  if (baseline_stamp_ && stamp_of(summary_path_) == baseline_stamp_) return output;

  // The tool truncates and rewrites the file in place: give it time, then retry a partial read.
  if (!options_.runtime.sleep(kSummarySettleWait)) return IgnoreChange{};
  if (!metadata_readable(summary_path_)) return ParseFailure{"Failed to read " + path_text(summary_path_) + ": file does not exist."};
  std::optional<notebook::SummarySnapshot> current;
  SummaryRead version;
  std::string reason;
  // A summary that stays partial costs the settle wait of 120 ms and two sleeps of 80 ms, 280 ms
  // in all, before the change is ignored.
  for (int attempt = 1; attempt <= kParseAttempts && !current; ++attempt) {
    SummaryRead read = read_summary_once(true, !baseline_pending_since_);
    if (read.failure) return ParseFailure{*read.failure};
    if (read.missing) return ParseFailure{"Failed to read " + path_text(summary_path_) + ": file does not exist."};
    // The same text under another stamp, or under one that was not settled. Noting the version
    // again lets the next notification end at the stamp check, without a sleep, if the file has
    // settled by now.
    if (read.known) {
      remember_baseline_version(read);
      return output;
    }
    if (read.snapshot) {
      current = std::move(read.snapshot);
      version = std::move(read);
    } else {
      reason = read.reason;
      if (attempt < kParseAttempts && !options_.runtime.sleep(kReparseWait)) return IgnoreChange{};
    }
  }
  // The baseline has not moved here, so the next whole summary is still compared with the old one.
  if (!current) {
    options_.diagnostics("inf-notebook: ignored summary update because records/summary.json is not readable yet (" +
                         path_text(summary_path_) + "): " + reason);
    return IgnoreChange{};
  }
  remember_baseline_version(version);
  if (baseline_pending_since_) {
    // The first whole summary since the start: what it holds was played before.
    baseline_ = std::move(*current);
    baseline_pending_since_.reset();
    return output;
  }

  // The baseline moves before export/recent.json is consulted, so a later failure does not make
  // a later event report these changes again; the charts wait for it instead.
  std::vector<SummaryChange> changes = notebook::diff_summaries(baseline_, *current);
  baseline_ = std::move(*current);
  // With charts pending the call goes on despite an empty diff, to look them up again.
  if (changes.empty() && pending_.empty()) return output;

  std::vector<Resolution> resolutions;
  resolutions.reserve(changes.size());
  // One deadline serves the whole batch. It is set before export/recent.json is read, so the
  // retries there count against the bound.
  const auto deadline = options_.runtime.now() + kRecentCatchUpBound;
  for (SummaryChange& change : changes) {
    Resolution r;
    r.key = resolve_key(change);
    r.kind = r.key ? Kind::Waiting : Kind::UnresolvedAlias;
    r.change = std::move(change);
    resolutions.push_back(std::move(r));
  }

  RecentRead recent = read_recent_index();
  if (recent.stopped) return IgnoreChange{};
  // After a failure the new charts stay Waiting and join pending_ below.
  if (!recent.failure) {
    // Charts held back by earlier changes are looked at again, first: they were played earlier.
    std::vector<Resolution> settled;
    settle_pending(recent.index, settled);
    for (std::size_t i = 0; i < resolutions.size(); ++i) {
      // A long list of changes (the first summary after an import) yields to a stop.
      if (i % 64 == 0 && options_.runtime.stop_requested()) return IgnoreChange{};
      Resolution& r = resolutions[i];
      if (r.kind != Kind::Waiting) continue;
      auto found = recent.index.find(r.change.timestamp);
      if (found != recent.index.end()) {
        classify_with_candidates(found->second, r.change, r.kind, r.match, r.candidates, r.warnings);
      }
    }
    if (!settled.empty()) resolutions.insert(resolutions.begin(), std::make_move_iterator(settled.begin()),
                                             std::make_move_iterator(settled.end()));
  }
  // Settled charts are never Waiting, so only new changes are appended and pending_ keeps its
  // order. The change is copied because report still needs it.
  for (Resolution& r : resolutions) {
    if (r.kind == Kind::Waiting) pending_.push_back(Pending{r.change, *r.key, deadline});
  }
  report(resolutions, kSummaryClosing, output);
  // Dropping `output` here loses no case: without a lookup the resolutions are only Waiting or
  // UnresolvedAlias, and neither adds to it.
  if (recent.failure) return ParseFailure{*recent.failure};
  return output;
}

// Does the work that depends on time and not on a file event. A baseline taken here is not
// reported; output is returned only when a chart's deadline has passed.
ParseOutcome NotebookParser::on_idle() {
  const auto now = options_.runtime.now();
  // For a wait begun at 0 ms, a call at 1,999 ms skips this and one at 2,000 ms reads; a text
  // still partial then starts the count again from that call.
  if (baseline_pending_since_ && now - *baseline_pending_since_ >= kBaselineBound) {
    // No whole summary since the start, and no write for a while: read it once more.
    SummaryRead read = read_summary_once(false, false);
    if (read.snapshot) {
      baseline_ = std::move(*read.snapshot);
      remember_baseline_version(read);
      baseline_pending_since_.reset();
    } else if (read.missing) {
      baseline_pending_since_.reset();  // no summary: the tool has recorded no play yet
    } else {
      // Empty or partial: the tool is between its truncate and its write, however long that
      // takes, and the plays it is writing were made before the start.
      baseline_pending_since_ = now;
    }
  }
  const bool due = std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.deadline <= now; });
  if (!due) return IgnoreChange{};
  // A last look at export/recent.json before the held-back charts go out without it.
  RecentRead recent = read_recent_index();
  if (recent.stopped) return IgnoreChange{};
  std::vector<Resolution> settled;
  // A read failure leaves the index empty, so due charts go out as ResolvedPartial instead of
  // waiting on an unreadable file. Charts not yet due stay unless their entry is found.
  settle_pending(recent.index, settled);
  ParserOutput output;
  output.source = SourceType::Notebook;
  output.file_path = path_text(summary_path_);
  if (auto stamp = stamp_of(summary_path_)) output.file_size_bytes = stamp->size;
  report(settled, kCatchUpClosing, output);
  return output;
}

}  // namespace corvana_arena_client_lib
