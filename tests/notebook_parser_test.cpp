#include "parsers/notebook/notebook_parser.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
using corvana_test::TempDir;
using corvana_test::write_file;
using namespace std::chrono_literals;

namespace {

const std::string kChartMaster = R"({"metadata":{},"charts":[
 {"play_style":"SP","difficulty":"ANOTHER","level":12,"title":"ACT0","title_qualifier":"","artist":"","genre":"","title_search_key":"act0"},
 {"play_style":"DP","difficulty":"ANOTHER","level":12,"title":"ACT0","title_qualifier":"","artist":"","genre":"","title_search_key":"act0"},
 {"play_style":"SP","difficulty":"HYPER","level":10,"title":"Sleepless days","title_qualifier":"","artist":"","genre":"","title_search_key":"sleepless days"},
 {"play_style":"SP","difficulty":"ANOTHER","level":11,"title":"Sleepless days","title_qualifier":"","artist":"","genre":"","title_search_key":"sleepless days"},
 {"play_style":"SP","difficulty":"ANOTHER","level":11,"title":"uen","title_qualifier":"","artist":"","genre":"","title_search_key":"uen"}
],"aliases":{"uan":"uen"}})";

// One chart record of records/summary.json; `latest` is the JSON text of the member.
struct Record {
  std::string title, style, difficulty, latest;
};

// A summary in the tool's shape: every title with SP, DP and DP BATTLE objects, records with
// `playcount` and `best` beside `latest`, one line, no final newline.
std::string summary(const std::vector<Record>& records) {
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> tree;
  for (const auto& r : records) tree[r.title][r.style][r.difficulty] = r.latest;
  std::string out = R"({"musics": {)";
  bool first_title = true;
  for (const auto& [title, styles] : tree) {
    out += (first_title ? "" : ", ") + ("\"" + title + "\": {\"DP BATTLE\": {}");
    first_title = false;
    for (const auto& [style, difficulties] : styles) {
      out += ", \"" + style + "\": {";
      bool first = true;
      for (const auto& [difficulty, latest] : difficulties) {
        out += (first ? "\"" : ", \"") + difficulty + "\": {\"latest\": " + latest +
               R"(, "playcount": 3, "best": {"score": {"value": 1, "timestamp": null, "options": null}, "misscount": null}})";
        first = false;
      }
      out += "}";
    }
    out += "}";
  }
  return out + R"(}, "last_allimported": "0.20.0"})";
}

struct Entry {
  std::string timestamp, difficulty, music;
  std::int64_t score, misscount;
};

std::string recent(const std::vector<Entry>& entries, const std::string& extra_entry = "") {
  std::string out = R"({"version": "0.21.3.7", "count": 5, "list": [)";
  bool first = true;
  for (const auto& e : entries) {
    out += std::string(first ? "" : ", ") + R"({"timestamp": ")" + e.timestamp + R"(", "difficulty": ")" + e.difficulty +
           R"(", "music": ")" + e.music + R"(", "new": false, "score": )" + std::to_string(e.score) +
           R"(, "misscount": )" + std::to_string(e.misscount) + R"(, "updated_score": 0, "clear": true})";
    first = false;
  }
  if (!extra_entry.empty()) out += (first ? "" : ", ") + extra_entry;
  return out + "]}";
}

class NotebookParserTest : public ::testing::Test {
 protected:
  fs::path summary_path() const { return dir / "records" / "summary.json"; }
  fs::path recent_path() const { return dir / "export" / "recent.json"; }

  void SetUp() override {
    fs::create_directories(dir / "records");
    fs::create_directories(dir / "export");
  }

  std::unique_ptr<lib::NotebookParser> make(std::string master = kChartMaster) {
    lib::NotebookParserOptions options;
    options.chart_master = std::make_shared<const std::string>(std::move(master));
    options.runtime.sleep = [this](std::chrono::milliseconds d) {
      waits.push_back(d.count());
      if (on_sleep) on_sleep(waits.size());
      return !stop_waits;
    };
    options.runtime.stop_requested = [this] { return ++stop_probes > stop_after_probes; };
    options.runtime.now = [this] { return now; };
    options.diagnostics = [this](const std::string& l) { lines.push_back(l); };
    return std::make_unique<lib::NotebookParser>(
        lib::SourcePathsConfig{"", " " + recent_path().string(), summary_path().string() + "\n"}, std::move(options));
  }

  lib::ParseOutcome change(lib::NotebookParser& parser, const fs::path& path) {
    waits.clear();
    lines.clear();
    return parser.parse_change(path);
  }
  lib::ParserOutput output(lib::NotebookParser& parser) {
    auto outcome = change(parser, summary_path());
    if (auto* f = std::get_if<lib::ParseFailure>(&outcome)) ADD_FAILURE() << f->message;
    if (std::holds_alternative<lib::IgnoreChange>(outcome)) ADD_FAILURE() << "ignored";
    auto* o = std::get_if<lib::ParserOutput>(&outcome);
    return o ? *o : lib::ParserOutput{};
  }

  // The held-back charts once their bound has passed.
  lib::ParserOutput after_the_bound(lib::NotebookParser& parser) {
    now += lib::kRecentCatchUpBound;
    waits.clear();
    lines.clear();
    auto outcome = parser.on_idle();
    auto* o = std::get_if<lib::ParserOutput>(&outcome);
    if (!o) ADD_FAILURE() << "nothing came out";
    return o ? *o : lib::ParserOutput{};
  }

  TempDir dir;
  std::vector<long> waits;
  std::vector<std::string> lines;
  std::function<void(std::size_t)> on_sleep;
  lib::ParserRuntime::Clock::time_point now{};
  bool stop_waits = false;
  int stop_probes = 0;
  int stop_after_probes = 1 << 30;
};

const std::string kOld = "\"20260412-100000\"";

TEST_F(NotebookParserTest, RecentFileChangeGivesAnEmptyEnvelopeForThatFile) {
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", kOld}}));
  write_file(recent_path(), recent({}));
  auto parser = make();
  auto outcome = change(*parser, recent_path());
  auto& out = std::get<lib::ParserOutput>(outcome);
  EXPECT_EQ(out.source, lib::SourceType::Notebook);
  EXPECT_EQ(out.file_path, recent_path().string());
  EXPECT_EQ(out.file_size_bytes, fs::file_size(recent_path()));
  EXPECT_TRUE(out.observations.empty());
  EXPECT_TRUE(waits.empty());
  // The baseline was not touched: an unchanged summary still reports nothing.
  EXPECT_TRUE(output(*parser).observations.empty());
}

TEST_F(NotebookParserTest, UnchangedTimestampsGiveAnEmptyEnvelopeAndMoveTheBaseline) {
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", R"({"timestamp": "20260412-100000", "score": 1})"}}));
  auto parser = make();
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", R"({"timestamp": "20260412-100000", "score": 2})"}}));
  auto out = output(*parser);
  EXPECT_EQ(out.file_path, summary_path().string());
  EXPECT_EQ(out.file_size_bytes, fs::file_size(summary_path()));
  EXPECT_TRUE(out.observations.empty());
  EXPECT_TRUE(out.unresolved_cases.empty());
  EXPECT_EQ(waits, (std::vector<long>{120}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(NotebookParserTest, OneRecentEntryGivesAnObservationWithTheRecentNumbers) {
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", kOld}}));
  auto parser = make();
  write_file(summary_path(), summary({{" ACT0 ", "SP", "ANOTHER", R"({"timestamp": " 20260412-170133", "score": 1, "misscount": 2})"}}));
  write_file(recent_path(), recent({{"20260412-120000", "ANOTHER", "other", 5, 5}, {"20260412-170133", "ANOTHER", "ACT0", 1843, 21}}));
  auto out = output(*parser);
  ASSERT_EQ(out.observations.size(), 1u);
  const auto& o = out.observations[0];
  EXPECT_EQ(o.timestamp, "20260412-170133");
  EXPECT_EQ(o.play_style, "SP");
  EXPECT_EQ(o.difficulty, "ANOTHER");
  EXPECT_EQ(o.title, "ACT0");
  EXPECT_EQ(o.title_search_key, "act0");
  EXPECT_EQ(o.score, 1843u);
  EXPECT_EQ(o.misscount, 21u);
  EXPECT_TRUE(out.unresolved_cases.empty());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "inf-notebook summary diff processed: resolved_full=1, resolved_partial=0, unresolved_alias=0, ambiguous_recent=0"}));
}

TEST_F(NotebookParserTest, MismatchesOfTheMatchAreWarnedButKept) {
  auto parser = make();
  write_file(summary_path(), summary({{"ACT0", "DP", "ANOTHER", "\"20260412-170133\""}}));
  write_file(recent_path(), recent({{"20260412-170133", "SPH", "ACTØ", 1, 2}}));
  auto out = output(*parser);
  ASSERT_EQ(out.observations.size(), 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "inf-notebook warning: recent.music mismatch at 20260412-170133: summary='ACT0' recent='ACTØ'",
                       "inf-notebook warning: recent.difficulty mismatch at 20260412-170133: summary='ANOTHER' recent='HYPER' (raw='SPH')",
                       "inf-notebook summary diff processed: resolved_full=1, resolved_partial=0, unresolved_alias=0, ambiguous_recent=0"}));
  // A recent difficulty that does not normalise is not compared.
  write_file(summary_path(), summary({{"ACT0", "DP", "ANOTHER", "\"20260412-180000\""}}));
  write_file(recent_path(), recent({{"20260412-180000", "EX", "ACT0", 1, 2}}));
  output(*parser);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(NotebookParserTest, ResolutionKindsOrderAndLines) {
  write_file(summary_path(), summary({}));
  auto parser = make();
  write_file(summary_path(), summary({
                                 {"ACT0", "SP", "ANOTHER", "\"20260412-130000\""},  // two entries: ambiguous
                                 {"Sleepless days", "SP", "HYPER", R"({"timestamp": "20260412-120000", "score": 7})"},  // none: waits
                                 {"Unknown", "SP", "ANOTHER", "\"20260412-130000\""},  // no key: unresolved
                                 {"uen", "DP", "ANOTHER", "\"20260412-130000\""},      // key without the DP chart
                                 {"uan", "SP", "ANOTHER", "\"20260412-110000\""},      // alias, one entry: full
                             }));
  write_file(recent_path(), recent({{"20260412-130000", "ANOTHER", "ACT0", 1, 1},
                                    {"20260412-130000", "ANOTHER", "Unknown", 2, 2},
                                    {"20260412-110000", "A", "uan", 3, 3}}));
  auto out = output(*parser);
  EXPECT_EQ(waits, (std::vector<long>{120}));
  ASSERT_EQ(out.observations.size(), 1u);
  EXPECT_EQ(out.observations[0].title, "uan");
  EXPECT_EQ(out.observations[0].title_search_key, "uen");
  ASSERT_EQ(out.unresolved_cases.size(), 1u);
  const auto& ambiguous = out.unresolved_cases[0];
  EXPECT_EQ(ambiguous.kind, "ambiguous_recent");
  EXPECT_EQ(ambiguous.title, "ACT0");
  EXPECT_EQ(ambiguous.title_search_key, "act0");
  EXPECT_EQ(ambiguous.recent_candidate_count, 2u);
  EXPECT_EQ(ambiguous.score, std::nullopt);
  EXPECT_EQ(parser->pending_count(), 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "inf-notebook ambiguous_recent: ACT0 / SP / ANOTHER @ 20260412-130000",
                       "inf-notebook unresolved_alias: Unknown / SP / ANOTHER @ 20260412-130000",
                       "inf-notebook unresolved_alias: uen / DP / ANOTHER @ 20260412-130000",
                       "inf-notebook waiting for export/recent.json: Sleepless days / SP / HYPER @ 20260412-120000",
                       "inf-notebook summary diff processed: resolved_full=1, resolved_partial=0, unresolved_alias=2, ambiguous_recent=1"}));

  // Its entry never comes: once the bound has passed it goes out with the summary's numbers.
  now += lib::kRecentCatchUpBound - 1ms;
  EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser->on_idle()));
  now -= lib::kRecentCatchUpBound - 1ms;
  auto late = after_the_bound(*parser);
  EXPECT_TRUE(waits.empty());  // one last read of export/recent.json, which parsed
  EXPECT_EQ(late.file_path, summary_path().string());
  EXPECT_EQ(late.file_size_bytes, fs::file_size(summary_path()));
  EXPECT_TRUE(late.observations.empty());
  ASSERT_EQ(late.unresolved_cases.size(), 1u);
  const auto& partial = late.unresolved_cases[0];
  EXPECT_EQ(partial.kind, "resolved_partial");
  EXPECT_EQ(partial.timestamp, "20260412-120000");
  EXPECT_EQ(partial.title_search_key, "sleepless days");
  EXPECT_EQ(partial.score, 7u);
  EXPECT_EQ(partial.misscount, std::nullopt);
  EXPECT_EQ(partial.recent_candidate_count, 0u);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "inf-notebook resolved_partial: Sleepless days / SP / HYPER @ 20260412-120000 (summary updated, recent not reflected yet)",
                       "inf-notebook export/recent.json caught up: resolved_full=0, resolved_partial=1, unresolved_alias=0, ambiguous_recent=0"}));
  EXPECT_EQ(parser->pending_count(), 0u);
  EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser->on_idle()));
}

// The tool writes export/recent.json 0.3 to 1 s after the summary: the chart waits for it and
// comes out once, complete, when that file changes.
TEST_F(NotebookParserTest, ChartWaitsForItsRecentEntryAndComesOutWhenTheFileCatchesUp) {
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", kOld}}));
  write_file(recent_path(), recent({}));
  auto parser = make();
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", "\"20260412-130000\""}, {"uen", "SP", "ANOTHER", "\"20260412-140000\""}}));
  auto first = output(*parser);
  EXPECT_TRUE(first.observations.empty());
  EXPECT_TRUE(first.unresolved_cases.empty());
  EXPECT_EQ(parser->pending_count(), 2u);

  // A write of export/recent.json caught half way changes nothing.
  now += 300ms;
  const std::string caught_up = recent({{"20260412-130000", "ANOTHER", "ACT0", 1843, 21}, {"20260412-140000", "A", "uen", 5, 6}});
  write_file(recent_path(), caught_up.substr(0, caught_up.size() / 2));
  auto half = change(*parser, recent_path());
  ASSERT_TRUE(std::holds_alternative<lib::ParserOutput>(half));
  EXPECT_TRUE(std::get<lib::ParserOutput>(half).observations.empty());
  EXPECT_EQ(waits, (std::vector<long>{80, 80}));
  EXPECT_EQ(parser->pending_count(), 2u);

  now += 700ms;
  write_file(recent_path(), caught_up);
  auto outcome = change(*parser, recent_path());
  auto& out = std::get<lib::ParserOutput>(outcome);
  EXPECT_EQ(out.file_path, recent_path().string());
  EXPECT_EQ(out.file_size_bytes, caught_up.size());
  ASSERT_EQ(out.observations.size(), 2u);
  EXPECT_EQ(out.observations[0].title, "uen");  // newest first, as the changes were ordered
  EXPECT_EQ(out.observations[1].title, "ACT0");
  EXPECT_EQ(out.observations[1].score, 1843u);
  EXPECT_EQ(out.observations[1].misscount, 21u);
  EXPECT_EQ(lines.back(), "inf-notebook export/recent.json caught up: resolved_full=2, resolved_partial=0, unresolved_alias=0, ambiguous_recent=0");
  EXPECT_EQ(parser->pending_count(), 0u);

  // Nothing is left to come out: later writes report nothing again.
  auto again = change(*parser, recent_path());
  EXPECT_TRUE(std::get<lib::ParserOutput>(again).observations.empty());
  EXPECT_TRUE(output(*parser).observations.empty());
  now += 1h;
  EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser->on_idle()));
}

TEST_F(NotebookParserTest, SummaryRecordsThatAreSkippedOrReplaced) {
  auto parser = make();
  write_file(summary_path(), summary({
                                 {"ACT0", "SP", "ANOTHER", "\"20260412-1300\""},          // 13 characters
                                 {"ACT0", "SP", "HYPER", "\"20260412-1300000\""},         // 16 characters
                                 {"ACT0", "SP", "NORMAL", "\"20260412/130000\""},
                                 {"ACT0", "SP", "BEGINNER", "null"},
                                 {"ACT0", "SP", "LEGGENDARIA", "5"},
                                 {"ACT0", "DP BATTLE", "ANOTHER", "\"20260412-130000\""},
                                 {"ACT0", "SINGLE", "EX", "\"20260412-130000\""},
                                 {"  ", "SP", "ANOTHER", "\"20260412-130000\""},
                                 // two spellings of one chart: the later in byte order ("SP" after "SINGLE") wins
                                 {"Sleepless days", "SINGLE", "another", R"({"timestamp": "20260412-120000"})"},
                                 {"Sleepless days", "SP", "A", "\"20260412-110000\""},
                                 // latest without a timestamp text: latest_timestamp, numbers still from latest
                                 {"uen", "SP", "ANOTHER", R"({"timestamp": 5, "score": 5}, "latest_timestamp": " 20260412-100000 ")"},
                             }));
  write_file(recent_path(), recent({{"20260412-110000", "SPA", "Sleepless days", 1, 1}, {"20260412-100000", "SPA", "uen", 2, 2}}));
  auto out = output(*parser);
  EXPECT_EQ(waits, (std::vector<long>{120}));
  ASSERT_EQ(out.observations.size(), 2u);
  EXPECT_EQ(out.observations[0].timestamp, "20260412-110000");
  EXPECT_EQ(out.observations[1].timestamp, "20260412-100000");
  EXPECT_EQ(out.unresolved_cases.size(), 0u);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "inf-notebook summary diff processed: resolved_full=2, resolved_partial=0, unresolved_alias=0, ambiguous_recent=0"}));
}

TEST_F(NotebookParserTest, LatestTextGivesNoNumbersAndEqualTimestampsSortByTitle) {
  auto parser = make();
  write_file(summary_path(), summary({{"uen", "SP", "ANOTHER", "\"20260412-130000\""},
                                      {"ACT0", "SP", "ANOTHER", "\"20260412-120000\""},
                                      {"Sleepless days", "SP", "ANOTHER", "\"20260412-130000\""},
                                      {"ACT0", "DP", "ANOTHER", "\"20260412-130000\""}}));
  write_file(recent_path(), recent({}));
  EXPECT_TRUE(output(*parser).unresolved_cases.empty());
  auto out = after_the_bound(*parser);
  ASSERT_EQ(out.unresolved_cases.size(), 4u);
  std::vector<std::string> order;
  for (const auto& u : out.unresolved_cases) order.push_back(u.title + " " + u.play_style + " " + u.timestamp.substr(9, 2));
  EXPECT_EQ(order, (std::vector<std::string>{"ACT0 DP 13", "Sleepless days SP 13", "uen SP 13", "ACT0 SP 12"}));
  EXPECT_EQ(out.unresolved_cases[0].score, std::nullopt);
  EXPECT_EQ(out.unresolved_cases[0].misscount, std::nullopt);
}

TEST_F(NotebookParserTest, LatestNumbersOutOfRangeAreDroppedWithALine) {
  auto parser = make();
  write_file(summary_path(), summary({
                                 {"ACT0", "SP", "ANOTHER", R"({"timestamp": "20260412-130000", "score": -1, "misscount": 4294967296})"},
                                 {"ACT0", "DP", "ANOTHER", R"({"timestamp": "20260412-120000", "score": 5.0, "misscount": 1e2})"},
                                 {"uen", "SP", "ANOTHER", R"({"timestamp": "20260412-110000", "score": 4294967295, "misscount": 9223372036854775808})"},
                             }));
  write_file(recent_path(), recent({}));
  output(*parser);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "inf-notebook: ignored latest.score at 20260412-130000: inf-notebook entry at 20260412-130000 has an invalid score: -1");
  EXPECT_EQ(lines[1],
            "inf-notebook: ignored latest.misscount at 20260412-130000: inf-notebook entry at 20260412-130000 has an invalid misscount: 4294967296");
  EXPECT_FALSE(lines[2].starts_with("inf-notebook: ignored"));
  auto out = after_the_bound(*parser);
  ASSERT_EQ(out.unresolved_cases.size(), 3u);
  EXPECT_EQ(out.unresolved_cases[0].score, std::nullopt);
  EXPECT_EQ(out.unresolved_cases[0].misscount, std::nullopt);
  EXPECT_EQ(out.unresolved_cases[1].score, std::nullopt);
  EXPECT_EQ(out.unresolved_cases[1].misscount, std::nullopt);
  EXPECT_EQ(out.unresolved_cases[2].score, 4294967295u);
  EXPECT_EQ(out.unresolved_cases[2].misscount, std::nullopt);
}

TEST_F(NotebookParserTest, RecentEntriesThatAreSkipped) {
  auto parser = make();
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", "\"20260412-130000\""}}));
  const std::string unrecognised =
      R"({"timestamp": "20260412-130000", "difficulty": null, "music": null, "new": false, "score": 100, "misscount": 0})";
  write_file(recent_path(), recent({{"20260412-13000", "A", "x", 1, 1},
                                    {"20260412/130000", "A", "x", 1, 1},
                                    {"20260412-130000", "A", "x", -1, 1},
                                    {"20260412-130000", "A", "x", 4294967296, 1},
                                    {"20260412-130000", "A", "x", 1, -5},
                                    {"20260412-130000", "ANOTHER", "ACT0", 4294967295, 0}},
                                   unrecognised));
  auto out = output(*parser);
  ASSERT_EQ(out.observations.size(), 1u);
  EXPECT_EQ(out.observations[0].score, 4294967295u);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "inf-notebook: skipped recent entry due to timestamp parse error: inf-notebook entry has an invalid timestamp: 20260412-13000",
                       "inf-notebook: skipped recent entry due to timestamp parse error: inf-notebook entry has an invalid timestamp: 20260412/130000",
                       "inf-notebook: skipped recent entry due to score parse error: inf-notebook entry at 20260412-130000 has an invalid score: -1",
                       "inf-notebook: skipped recent entry due to score parse error: inf-notebook entry at 20260412-130000 has an invalid score: 4294967296",
                       "inf-notebook: skipped recent entry due to misscount parse error: inf-notebook entry at 20260412-130000 has an invalid misscount: -5",
                       "inf-notebook: skipped recent entry due to invalid members: invalid type for `difficulty`: expected a string",
                       "inf-notebook summary diff processed: resolved_full=1, resolved_partial=0, unresolved_alias=0, ambiguous_recent=0"}));
}

TEST_F(NotebookParserTest, RecentDocumentsThatDoNotParseAreRetriedThenTreatedAsEmpty) {
  struct Case {
    std::string document, error;
  } cases[] = {
      {R"({"list": [], "list": []})", "duplicate field `list`"},
      {R"({"list": {}})", "invalid type for `list`: expected an array"},
      {R"([])", "invalid type: expected an object"},
  };
  for (const auto& c : cases) {
    auto parser = make();
    write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", "\"20260412-130000\""}}));
    write_file(recent_path(), c.document);
    auto out = output(*parser);
    EXPECT_TRUE(out.unresolved_cases.empty()) << c.document;
    // Three attempts after the summary's settling wait.
    EXPECT_EQ(waits, (std::vector<long>{120, 80, 80}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "inf-notebook: could not parse export/recent.json yet (" + recent_path().string() +
                            "): Failed to parse export/recent.json payload: " + c.error);
    auto late = after_the_bound(*parser);
    ASSERT_EQ(late.unresolved_cases.size(), 1u) << c.document;
    EXPECT_EQ(late.unresolved_cases[0].kind, "resolved_partial");
    EXPECT_EQ(waits, (std::vector<long>{80, 80}));
    fs::remove(summary_path());
  }
}

TEST_F(NotebookParserTest, HalfWrittenSummaryIsReadOnTheSecondAttemptWithoutALine) {
  auto parser = make();
  const std::string full = summary({{"ACT0", "SP", "ANOTHER", "\"20260412-130000\""}});
  write_file(summary_path(), full.substr(0, full.size() / 2));
  write_file(recent_path(), recent({{"20260412-130000", "A", "ACT0", 1, 1}}));
  on_sleep = [&](std::size_t n) {
    if (n == 2) write_file(summary_path(), full);
  };
  auto out = output(*parser);
  EXPECT_EQ(waits, (std::vector<long>{120, 80}));
  EXPECT_EQ(out.observations.size(), 1u);
  EXPECT_EQ(lines.size(), 1u);  // only the summary line
}

TEST_F(NotebookParserTest, UnparseableSummaryIsIgnoredAndTheBaselineKept) {
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", kOld}}));
  auto parser = make();
  struct Case {
    std::string document, reason;
  } cases[] = {
      {"", "Failed to parse summary.json payload: "},
      {R"({"musics": []})", "summary.json is missing object field 'musics'."},
      {R"([1])", "summary.json is missing object field 'musics'."},
  };
  for (const auto& c : cases) {
    write_file(summary_path(), c.document);
    auto outcome = change(*parser, summary_path());
    EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(outcome)) << c.document;
    EXPECT_EQ(waits, (std::vector<long>{120, 80, 80}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("inf-notebook: ignored summary update because records/summary.json is not readable yet (" +
                                     summary_path().string() + "): " + c.reason))
        << lines[0];
  }
  // The baseline is still the first summary: the next change is reported.
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", "\"20260412-130000\""}}));
  write_file(recent_path(), recent({{"20260412-130000", "A", "ACT0", 1, 1}}));
  EXPECT_EQ(output(*parser).observations.size(), 1u);
}

TEST_F(NotebookParserTest, ChangesWaitThroughAMissingRecentFileAndAreNotReportedTwice) {
  write_file(summary_path(), summary({}));
  auto parser = make();
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", "\"20260412-130000\""}}));
  // No export/recent.json: a failure, and the change waits for the file.
  auto missing = change(*parser, summary_path());
  EXPECT_EQ(std::get<lib::ParseFailure>(missing).message, "Failed to read " + recent_path().string() + ": file does not exist.");
  EXPECT_EQ(parser->pending_count(), 1u);
  write_file(recent_path(), recent({{"20260412-130000", "A", "ACT0", 1, 1}}));
  auto caught_up = change(*parser, recent_path());
  EXPECT_EQ(std::get<lib::ParserOutput>(caught_up).observations.size(), 1u);
  EXPECT_TRUE(output(*parser).observations.empty());

  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", "\"20260412-140000\""}}));
  write_file(recent_path(), "{\"list\": [\"\xff\"]}");
  EXPECT_EQ(std::get<lib::ParseFailure>(change(*parser, summary_path())).message,
            "Failed to read " + recent_path().string() + ": stream did not contain valid UTF-8");

  write_file(summary_path(), "\xfe");
  EXPECT_EQ(std::get<lib::ParseFailure>(change(*parser, summary_path())).message,
            "Failed to read " + summary_path().string() + ": stream did not contain valid UTF-8");

  fs::remove(summary_path());
  auto gone = change(*parser, summary_path());
  EXPECT_TRUE(std::get<lib::ParseFailure>(gone).message.starts_with("Failed to read " + summary_path().string() + ": "));
}

// The watcher may start while the tool is writing the summary: the plays in it were made before
// the start, and the first whole read of it is the baseline.
TEST_F(NotebookParserTest, SummaryCaughtMidWriteAtTheStartIsWaitedFor) {
  const std::string before = summary({{"ACT0", "SP", "ANOTHER", kOld}, {"uen", "SP", "ANOTHER", kOld}});
  write_file(recent_path(), recent({{"20260412-100000", "A", "ACT0", 1, 1}}));
  for (const std::string& at_start : {std::string(), before.substr(0, before.size() / 2)}) {
    write_file(summary_path(), at_start);
    auto parser = make();
    write_file(summary_path(), before);
    auto baseline = output(*parser);
    EXPECT_TRUE(baseline.observations.empty()) << at_start.size();
    EXPECT_TRUE(baseline.unresolved_cases.empty()) << at_start.size();
    write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", "\"20260412-130000\""}, {"uen", "SP", "ANOTHER", kOld}}));
    write_file(recent_path(), recent({{"20260412-130000", "A", "ACT0", 9, 9}}));
    auto played = output(*parser);
    ASSERT_EQ(played.observations.size(), 1u) << at_start.size();
    EXPECT_EQ(played.observations[0].score, 9u);
  }

  // However long the summary stays empty or partial, its first whole version is the baseline.
  for (const std::string& at_start : {std::string(), before.substr(0, before.size() / 2)}) {
    write_file(summary_path(), at_start);
    auto parser = make();
    for (int i = 0; i < 3; ++i) {
      now += 2 * lib::kBaselineBound;
      EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser->on_idle())) << at_start.size();
    }
    write_file(recent_path(), recent({{"20260412-100000", "A", "ACT0", 1, 1}}));
    write_file(summary_path(), before);
    auto baseline = output(*parser);
    EXPECT_TRUE(baseline.observations.empty()) << at_start.size();
    EXPECT_TRUE(baseline.unresolved_cases.empty()) << at_start.size();
    EXPECT_EQ(parser->pending_count(), 0u) << at_start.size();
  }

  // A summary gone meanwhile: the tool has recorded nothing, and every chart of its first
  // version is new.
  write_file(summary_path(), "");
  auto parser = make();
  fs::remove(summary_path());
  now += lib::kBaselineBound;
  EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser->on_idle()));
  write_file(summary_path(), before);
  write_file(recent_path(), recent({{"20260412-100000", "A", "ACT0", 1, 1}}));
  EXPECT_EQ(output(*parser).observations.size(), 2u);
}

TEST_F(NotebookParserTest, AStopCutsALongParseShort) {
  write_file(recent_path(), recent({}));
  std::vector<Record> many;
  for (int i = 0; i < 400; ++i) {
    many.push_back({"Title " + std::to_string(i), "SP", "ANOTHER", "\"20260412-" + std::to_string(100000 + i) + "\""});
  }
  std::string master = R"({"charts":[)";
  for (int i = 0; i < 400; ++i) {
    master += std::string(i ? "," : "") + R"({"play_style":"SP","difficulty":"ANOTHER","title":"Title )" + std::to_string(i) +
              R"(","title_search_key":"title )" + std::to_string(i) + "\"}";
  }
  master += "]}";

  // A stop while the parser waits for the tool: the wait ends early and the change is dropped.
  write_file(summary_path(), summary({}));
  auto waiting = make(master);
  write_file(summary_path(), summary(many));
  stop_waits = true;
  EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(change(*waiting, summary_path())));
  EXPECT_EQ(waits, (std::vector<long>{120}));
  stop_waits = false;

  // A stop between charts: the rest of the list is not looked at.
  write_file(summary_path(), summary({}));
  auto resolving = make(master);
  write_file(summary_path(), summary(many));
  stop_after_probes = 2;
  EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(change(*resolving, summary_path())));
  EXPECT_EQ(stop_probes, 3);
  EXPECT_EQ(resolving->pending_count(), 0u);
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("inf-notebook summary diff"); }));
}

TEST_F(NotebookParserTest, MissingSummaryAtStartMakesEveryChartAChange) {
  auto parser = make();
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", kOld}, {"uen", "SP", "ANOTHER", kOld}}));
  write_file(recent_path(), recent({{"20260412-100000", "A", "x", 1, 1}}));
  auto out = output(*parser);
  ASSERT_EQ(out.observations.size(), 2u);
  EXPECT_EQ(out.observations[0].title, "ACT0");
  EXPECT_EQ(out.observations[1].title, "uen");
}

TEST_F(NotebookParserTest, UnreadableChartMasterLeavesEveryChangeUnresolved) {
  auto parser = make(R"({"charts": [{"play_style": "SP", "title": "x", "title_search_key": "x"}]})");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "inf-notebook: failed to load alias catalog from chart master: missing field `difficulty` in chart row 1"}));
  write_file(summary_path(), summary({{"ACT0", "SP", "ANOTHER", kOld}}));
  write_file(recent_path(), recent({{"20260412-100000", "A", "ACT0", 1, 1}}));
  auto out = output(*parser);
  EXPECT_TRUE(out.observations.empty());
  EXPECT_EQ(lines.back(), "inf-notebook summary diff processed: resolved_full=0, resolved_partial=0, unresolved_alias=1, ambiguous_recent=0");
}

}  // namespace
