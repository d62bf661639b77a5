/*
 * Checks how chart master JSON becomes a catalogue that turns song titles into search keys and
 * knows which charts exist. Inputs written here are built from row() and mostly go through load(),
 * which returns the catalogue together with the messages sent to the log callback, so a test can
 * check both. The same queries then run on the embedded snapshot, on a sample fixture and on a
 * file read from disk. The vocabulary tests cover the normalisers that map loose spellings of play
 * style and difficulty to one fixed form.
 */
#include "parsers/catalog/alias_catalog.hpp"
#include "parsers/catalog/chart_master.hpp"
#include "parsers/catalog/chart_vocabulary.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

namespace lib = corvana_arena_client_lib;

namespace {

// Joins the values into the JSON text without escaping, so the arguments must not hold quotes or
// backslashes.
std::string row(const std::string& style, const std::string& difficulty, const std::string& title, const std::string& key,
                const std::string& qualifier = "") {
  return R"({"play_style":")" + style + R"(","difficulty":")" + difficulty + R"(","level":10,"title":")" + title +
         R"(","title_qualifier":")" + qualifier + R"(","artist":"","genre":"","title_search_key":")" + key + R"("})";
}

struct Loaded {
  lib::AliasCatalog catalog;
  std::vector<std::string> lines;
};

Loaded load(const std::string& document) {
  Loaded loaded;
  loaded.catalog = lib::load_alias_catalog(document, [&](const std::string& l) { loaded.lines.push_back(l); });
  return loaded;
}

// Twelve rows, nine of which become charts: BATTLE, EX and the blank key drop a row each, while
// `single` with `spa` is filed as SP ANOTHER. The two rows titled Shared have different keys to
// show which one a title gets. The aliases include a clash with a chart title, a padded name, a
// blank name and a blank target.
const std::string kDocument =
    R"({"metadata":{"schema_version":"33"},"charts":[)" +
    row("SP", "ANOTHER", "ADVANCE(CS9th)", "advance", "(CS9th)") + "," +
    row("SP", "HYPER", "#CMFLG", "#cmflg") + "," + row("DP", "HYPER", "#CMFLG", "#cmflg") + "," +
    row("SP", "ANOTHER", "ACT0", " act0 ") + "," +
    row("SP", "ANOTHER", "Shared", "first") + "," + row("SP", "HYPER", "Shared", "second") + "," +
    row("SP", "LEGGENDARIA", "SP Only", "sp only") + "," +
    row("single", "spa", "Spelled", "spelled") + "," +
    row("BATTLE", "ANOTHER", "Skipped", "skipped style") + "," + row("SP", "EX", "Skipped", "skipped difficulty") + "," +
    row("SP", "ANOTHER", "Blank key", "  ") + "," + row("SP", "ANOTHER", "  ", "untitled") +
    R"(],"aliases":{"#cmflg":"#cmflg","actø":"act0","act":"wrong","#CMFLG":"hijack"," padded ":" act0 ","":"x","empty":" "}})";

TEST(AliasCatalog, ResolvesTitlesExactlyAfterTrimming) {
  auto loaded = load(kDocument);
  const auto& c = loaded.catalog;
  EXPECT_TRUE(loaded.lines.empty());
  // No key means that the title is unknown. Trimming covers the ideographic space U+3000. Letter
  // case counts, so `#Cmflg` finds nothing although `#CMFLG` and `#cmflg` both do. The alias `act`
  // yields `wrong`, a key no chart has, so targets are not checked against the charts.
  struct Case {
    std::string title;
    std::optional<std::string> key;
  } cases[] = {
      {"ADVANCE(CS9th)", "advance"},
      {"  #CMFLG\u3000", "#cmflg"},
      {"#cmflg", "#cmflg"},  // the alias entry
      {"#Cmflg", std::nullopt},
      {"actø", "act0"},
      {"padded", "act0"},
      {"Shared", "first"},          // the first row with a title wins
      {"#CMFLG", "#cmflg"},         // an alias never replaces a chart title
      {"act", "wrong"},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"empty", std::nullopt},
      {"Skipped", std::nullopt},
      {"Blank key", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(c.resolve_title(k.title), k.key) << k.title;
}

TEST(AliasCatalog, ChartSetHoldsNormalisedTriples) {
  auto loaded = load(kDocument);
  const auto& c = loaded.catalog;
  EXPECT_TRUE(c.contains_chart("SP", "HYPER", "#cmflg"));
  EXPECT_TRUE(c.contains_chart("DP", "HYPER", "#cmflg"));
  EXPECT_FALSE(c.contains_chart("DP", "ANOTHER", "#cmflg"));
  EXPECT_TRUE(c.contains_chart("SP", "ANOTHER", "act0"));
  EXPECT_TRUE(c.contains_chart("SP", "ANOTHER", "spelled"));
  // A key that exists only for SP resolves, but the DP chart is unknown.
  EXPECT_EQ(c.resolve_title("SP Only"), "sp only");
  EXPECT_FALSE(c.contains_chart("DP", "LEGGENDARIA", "sp only"));
  EXPECT_FALSE(c.contains_chart("SP", "ANOTHER", "skipped difficulty"));
  // The lookup does not normalise its arguments: rows are normalised on loading, and a caller has
  // to pass the fixed spelling `SP`.
  EXPECT_FALSE(c.contains_chart("sp", "HYPER", "#cmflg"));
  EXPECT_EQ(c.chart_count(), 9u);  // the row without a title still names a chart
}

// One fault discards the whole catalogue, even rows read before it: the first case has a good row
// and then a second `charts` member, and still ends with no titles and no charts. Chart rows are
// counted from 1 in the messages.
TEST(AliasCatalog, UnreadableDocumentsGiveAnEmptyCatalogueAndOneLine) {
  const std::string prefix = "inf-notebook: failed to load alias catalog from chart master: ";
  struct Case {
    std::string document, error;
  } cases[] = {
      {R"({"charts":[)" + row("SP", "HYPER", "A", "a") + R"(],"charts":[]})", "duplicate field `charts`"},
      {R"({"aliases":{},"aliases":{}})", "duplicate field `aliases`"},
      {R"({"metadata":{},"metadata":{}})", "duplicate field `metadata`"},
      {R"({"x":1,"x":2})", "duplicate field `x`"},
      {R"({"charts":[{"play_style":"SP","difficulty":"HYPER","title":"A"}]})", "missing field `title_search_key` in chart row 1"},
      {R"({"charts":[{"play_style":"SP","difficulty":"HYPER","title":1,"title_search_key":"a"}]})",
       "invalid type for `title` in chart row 1: expected a string"},
      {R"({"charts":{}})", "invalid type for `charts`: expected an array"},
      {R"({"aliases":{"a":1}})", "invalid type for alias `a`: expected a string"},
      {R"([])", "the chart master is not a JSON object"},
  };
  for (const auto& k : cases) {
    auto loaded = load(k.document);
    EXPECT_EQ(loaded.catalog.title_entry_count(), 0u) << k.document;
    EXPECT_EQ(loaded.catalog.chart_count(), 0u);
    ASSERT_EQ(loaded.lines.size(), 1u) << k.document;
    EXPECT_EQ(loaded.lines[0], prefix + k.error);
  }
  auto broken = load("{\"charts\":[");
  ASSERT_EQ(broken.lines.size(), 1u);
  EXPECT_TRUE(broken.lines[0].starts_with(prefix)) << broken.lines[0];
}

// An alias resolves even when no chart has its key, so a resolved title does not prove that a
// chart exists; contains_chart has to be asked for that.
TEST(AliasCatalog, AbsentMembersCountAsEmpty) {
  auto no_aliases = load(R"({"charts":[)" + row("SP", "HYPER", "A", "a") + "]}");
  EXPECT_EQ(no_aliases.catalog.resolve_title("A"), "a");
  EXPECT_TRUE(no_aliases.lines.empty());
  auto no_charts = load(R"({"aliases":{"b":"a"}})");
  EXPECT_EQ(no_charts.catalog.resolve_title("b"), "a");
  EXPECT_FALSE(no_charts.catalog.contains_chart("SP", "HYPER", "a"));
}

TEST(AliasCatalog, SuppliedSnapshotCoversTheToolSpellings) {
  std::vector<std::string> lines;
  auto c = lib::load_alias_catalog(lib::embedded_chart_master(), [&](const std::string& l) { lines.push_back(l); });
  EXPECT_TRUE(lines.empty());
  // The whole game: every chart the snapshot retains, its titles and the aliases that are not titles.
  EXPECT_EQ(c.chart_count(), 11553u);
  // Titles and aliases share this count, which is smaller than the chart count because one title
  // can have several charts. Both numbers belong to the embedded snapshot and have to change with
  // it.
  EXPECT_EQ(c.title_entry_count(), 4107u);
  EXPECT_EQ(c.resolve_title("ACT0"), "act0");
  EXPECT_EQ(c.resolve_title("actø"), "act0");
  EXPECT_EQ(c.resolve_title("æther"), "ather");
  EXPECT_EQ(c.resolve_title("100% minimoo-g"), "100％ minimoo-g");  // the keystroke counter's form
  EXPECT_EQ(c.resolve_title("ピアノ協奏曲第１番”蠍火”"), "ヒアノ協奏曲第１番”蠍火”");
  EXPECT_EQ(c.resolve_title("uan"), "uen");  // the notebook's old spelling
  EXPECT_TRUE(c.contains_chart("SP", "ANOTHER", "act0"));
  EXPECT_TRUE(c.contains_chart("DP", "ANOTHER", "uen"));
  EXPECT_FALSE(c.contains_chart("DP", "BEGINNER", "act0"));  // the game has no DP beginner charts
}

// The small sample the tests used to run on is part of the supplied snapshot, with the same keys.
TEST(AliasCatalog, SampleFixtureAgreesWithTheSuppliedSnapshot) {
  auto sample_bytes = lib::read_chart_master_file(std::string(CORVANA_TEST_FIXTURES) + "/chart-master-sample.json");
  ASSERT_TRUE(sample_bytes.ok()) << sample_bytes.error();
  const auto full = lib::load_alias_catalog(lib::embedded_chart_master());
  // The parser owns the parsed document, so it has to outlive `sample`, `charts` and the string
  // views taken from them.
  simdjson::dom::parser parser;
  simdjson::dom::element sample;
  ASSERT_FALSE(parser.parse(*sample_bytes.value()).get(sample));
  simdjson::dom::array charts;
  ASSERT_FALSE(sample["charts"].get_array().get(charts));
  std::size_t rows = 0;
  for (simdjson::dom::element chart : charts) {
    const std::string title(chart["title"].get_string().value());
    const std::string key(chart["title_search_key"].get_string().value());
    EXPECT_EQ(full.resolve_title(title), key) << title;
    EXPECT_TRUE(full.contains_chart(chart["play_style"].get_string().value(), chart["difficulty"].get_string().value(), key)) << title;
    ++rows;
  }
  // Without this count an empty sample would pass, because the loop would check nothing.
  EXPECT_EQ(rows, 271u);
}

// Case and outer blanks are ignored, but the word must match as a whole: `SinglePlay` is accepted,
// while `SINGLE PLAY` with a space inside is not.
TEST(ChartVocabulary, PlayStyles) {
  struct Case {
    std::string in;
    std::optional<std::string_view> out;
  } cases[] = {
      {"SP", "SP"}, {" single ", "SP"}, {"SinglePlay", "SP"}, {"dp", "DP"}, {"\tdoubleplay\u3000", "DP"}, {"Double", "DP"},
      {"S", std::nullopt}, {"1P", std::nullopt}, {"SINGLE PLAY", std::nullopt}, {"DP BATTLE", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::normalize_play_style(c.in), c.out) << c.in;
}

// An SP or DP prefix is accepted before a one-letter code but not before a full name: `dpa` gives
// ANOTHER, `SPANOTHER` gives nothing. `SP-A` and `SP_A` read like `SPA`, whereas an inner space
// makes the text unknown. The play style in the prefix is not part of the result.
TEST(ChartVocabulary, Difficulties) {
  struct Case {
    std::string in;
    std::optional<std::string_view> out;
  } cases[] = {
      {"another", "ANOTHER"}, {" A ", "ANOTHER"}, {"SP-A", "ANOTHER"}, {"SP_A", "ANOTHER"}, {"dpa", "ANOTHER"},
      {"NOVICE", "NORMAL"}, {"n", "NORMAL"}, {"SPB", "BEGINNER"}, {"Beginner", "BEGINNER"}, {"HYPER", "HYPER"},
      {"DPL", "LEGGENDARIA"}, {"leggendaria", "LEGGENDARIA"}, {"LEGGEN-DARIA", "LEGGENDARIA"},
      {"SP ANOTHER", std::nullopt}, {"SPANOTHER", std::nullopt}, {"EX", std::nullopt}, {"", std::nullopt},
      {"XPA", std::nullopt}, {"SPX", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::normalize_difficulty(c.in), c.out) << c.in;
}

}  // namespace

namespace {

TEST(ChartMasterFile, ReadInPlaceOfTheBuiltInSnapshot) {
  corvana_test::TempDir dir;
  corvana_test::write_file(dir / "master.json", R"({"charts":[)" + row("DP", "HYPER", "Other", "other") + "]}");
  auto loaded = lib::read_chart_master_file(dir / "master.json");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  auto catalog = lib::load_alias_catalog(*loaded.value());
  EXPECT_EQ(catalog.resolve_title("Other"), "other");
  // ACT0 is a title of the embedded snapshot, so its absence here shows that a file replaces the
  // snapshot and is not merged into it.
  EXPECT_EQ(catalog.resolve_title("ACT0"), std::nullopt);

  auto missing = lib::read_chart_master_file(dir / "absent.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to read chart master " + (dir / "absent.json").string() + ": No such file or directory");
}

}  // namespace
