/*
 * Follows the keystroke counter's today_update.xml from raw text to reported plays. The first
 * tests take the stages one by one: character references, field lookup, the conversions, a whole
 * item, the check for a closed document, and a file read that notices a rewrite. The fixture tests
 * then run DakenParser on a real file with a manual clock. What the file holds when make() runs is
 * the baseline, parse_change() reports what is new against it, and on_idle() ends the wait for a
 * half-written file. The order of writing the file and building the parser therefore decides which
 * plays are new.
 */
#include "parsers/daken/daken_parser.hpp"
#include "parsers/daken/field_text.hpp"

#include "support/temp_dir.hpp"
#include "support/tool_files.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace lib = corvana_arena_client_lib;
namespace daken = corvana_arena_client_lib::daken;
namespace fs = std::filesystem;
using corvana_test::TempDir;
using corvana_test::write_file;
using namespace std::chrono_literals;

namespace {

// One <item> as the keystroke counter writes it: CRLF, many children, only the title escaped.
std::string item(const std::string& title, const std::string& difficulty, const std::string& score,
                 const std::string& bp) {
  // The title goes in unescaped, so a caller passes an ampersand already written as an entity, or
  // a bare one to provoke a failure. The neighbours `score`, `score_pre`, `bpi` and `bp_pre` hold
  // other values, so a lookup that matched part of a tag name would show. The two question marks
  // are split because, followed by an opening angle bracket, they would form a trigraph.
  return "<item>\r\n"
         "    <lv>12</lv>\r\n"
         "    <title>" + title + "</title>\r\n"
         "    <difficulty>" + difficulty + "</difficulty>\r\n"
         "    <lamp>HARD</lamp>\r\n"
         "    <score>+12</score>\r\n"
         "    <opt>RANDOM</opt>\r\n"
         "    <bp>" + bp + "</bp>\r\n"
         "    <bpi>?""?</bpi>\r\n"
         "    <notes>2000</notes>\r\n"
         "    <score_cur>" + score + "</score_cur>\r\n"
         "    <score_pre>1488</score_pre>\r\n"
         "    <bp_pre>None</bp_pre>\r\n"
         "</item>\r\n";
}

// The file with its items newest first, as the tool writes it.
std::string file_of(const std::vector<std::string>& items_newest_first) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Results>\r\n";
  for (const auto& i : items_newest_first) out += i;
  return out + "</Results>\r\n";
}

// Dereferences `play_style`, so each observation must carry one. The joined text keeps the order,
// which lets one comparison check both the plays and the order they are reported in. A single play
// has the same form as the parser's own item key.
std::string keys_of(const std::vector<lib::Observation>& observations) {
  std::string out;
  for (const auto& o : observations) {
    if (!out.empty()) out += " | ";
    out += *o.play_style + "::" + o.difficulty + "::" + o.title + "::" + std::to_string(o.score) + "::" +
           std::to_string(o.misscount);
  }
  return out;
}

TEST(DakenFieldText, CharacterReferences) {
  // Numeric references may be decimal or hexadecimal, with `x` or `X` and even a plus sign; named
  // ones are matched by case, so `AMP` fails. Refused values are D800, a surrogate; 110000
  // hexadecimal, one past the last code point 10FFFF; and 4294967296, which is 2^32 and does not
  // fit 32 bits. An ampersand with no semicolon after it gets a message of its own.
  struct Case {
    std::string in;
    std::string out;  // or the failure text
    bool ok;
  } cases[] = {
      {"A&amp;B", "A&B", true},
      {"A&#38;B", "A&B", true},
      {"A&#x26;B", "A&B", true},
      {"A&#X26;B", "A&B", true},
      {"&#+38;", "&", true},
      {"&lt;&gt;&quot;&apos;", "<>\"'", true},
      {"&#x1F600;", "\U0001F600", true},
      {"&#32;x&#32;", " x ", true},
      {"&nbsp;", "inf_daken_counter item contains an unsupported XML entity: &nbsp;", false},
      {"&AMP;", "inf_daken_counter item contains an unsupported XML entity: &AMP;", false},
      {"&;", "inf_daken_counter item contains an unsupported XML entity: &;", false},
      {"&#;", "inf_daken_counter item contains an unsupported XML entity: &#;", false},
      {"&#+;", "inf_daken_counter item contains an unsupported XML entity: &#+;", false},
      {"&#-38;", "inf_daken_counter item contains an unsupported XML entity: &#-38;", false},
      {"&#xD800;", "inf_daken_counter item contains an unsupported XML entity: &#xD800;", false},
      {"&#x110000;", "inf_daken_counter item contains an unsupported XML entity: &#x110000;", false},
      {"&#4294967296;", "inf_daken_counter item contains an unsupported XML entity: &#4294967296;", false},
      {"R&amp B", "inf_daken_counter item contains an unterminated XML entity.", false},
  };
  for (const auto& c : cases) {
    auto got = daken::replace_character_references(c.in);
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    EXPECT_EQ(got.ok() ? got.value() : got.error(), c.out) << c.in;
  }
}

TEST(DakenFieldText, FieldsAreTrimmedBeforeReferencesAndMissingTagsNamed) {
  // Trimming comes before decoding. The outer spaces and the line break go first, then the
  // reference to character 32 becomes a space that stays, so the result has one leading space. In
  // the other order that space would be lost.
  EXPECT_EQ(daken::read_field("<title>  &#32;A&amp;B\r\n </title>", "title").value(), " A&B");
  EXPECT_EQ(daken::read_field("<score>1</score><score_cur>7</score_cur>", "score_cur").value(), "7");
  EXPECT_EQ(daken::read_field("<lv>1</lv>", "title").error(), "inf_daken_counter item is missing <title>.");
  EXPECT_EQ(daken::read_field("<title>x</titel>", "title").error(), "inf_daken_counter item is missing </title>.");
  // A tag with attributes is not recognised.
  EXPECT_EQ(daken::read_field("<title lang=\"ja\">x</title>", "title").error(), "inf_daken_counter item is missing <title>.");
}

TEST(DakenItem, TitleNormalization) {
  // Full-width letters become ASCII, letters turn lower case, runs of white space become one
  // space, and a space before an opening parenthesis goes. So `3Y3S  (Long ver.)` ends as
  // `3y3s(long ver.)`. The full-width percent sign becomes ASCII as well, which is why the
  // catalogue tests look up `100% minimoo-g` in that form.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  3Y3S  (Long ver.) ", "3y3s(long ver.)"},
      {"ＦＬＯＷＥＲ", "flower"},
      {"100％ minimoo-G", "100% minimoo-g"},
      {"A\u3000\u3000B", "a b"},
      {"a\tb\r\nc", "a b c"},
      {"ＵＬＴｉＭΛＴＥ", "ultimλte"},
      {"Timepiece phase II (CN Ver.)", "timepiece phase ii(cn ver.)"},
      {"1116", "1116"},
  };
  for (const auto& c : cases) EXPECT_EQ(daken::normalize_title(c.in), c.out) << c.in;
}

TEST(DakenItem, DifficultyCodes) {
  // An empty `style` marks a code that must fail. Case, outer blanks and full-width letters are
  // tolerated, but the rest must be a play style and one known letter, so `SPAA` and `SP A` are
  // refused. The message quotes the input.
  struct Case {
    std::string in, style, difficulty;
  } cases[] = {
      {"SPA", "SP", "ANOTHER"}, {"spa", "SP", "ANOTHER"}, {" SPA ", "SP", "ANOTHER"},
      {"ＳＰＡ", "SP", "ANOTHER"}, {"DPL", "DP", "LEGGENDARIA"}, {"dpb", "DP", "BEGINNER"},
      {"SPN", "SP", "NORMAL"}, {"DPH", "DP", "HYPER"},
      {"SP A", "", ""}, {"SPX", "", ""}, {"SPAA", "", ""}, {"", "", ""}, {"XPA", "", ""},
  };
  for (const auto& c : cases) {
    auto got = daken::parse_difficulty_code(c.in);
    if (c.style.empty()) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error(), "inf_daken_counter item has an invalid difficulty: " + c.in);
    } else {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(got.value().play_style, c.style);
      EXPECT_EQ(got.value().difficulty, c.difficulty);
    }
  }
}

TEST(DakenItem, NumberConversionAndReasons) {
  // Values must fit an unsigned 32-bit number, at most 4294967295; a plus sign and leading zeros
  // are allowed. `99999999999x` is reported as too large and not as an invalid digit, because
  // digits are read from the left and the tenth 9 already passes the limit before the `x` is
  // reached.
  struct Case {
    std::string in;
    std::optional<std::uint32_t> value;
    std::string reason;
  } cases[] = {
      {"1500", 1500u, ""},
      {"+1500", 1500u, ""},
      {"007", 7u, ""},
      {" 12 ", 12u, ""},
      {"4294967295", 4294967295u, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"1.5", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"?", std::nullopt, "invalid digit found in string"},
      {"4294967296", std::nullopt, "number too large to fit in target type"},
      {"99999999999x", std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    auto got = daken::parse_count("score_cur", c.in);
    if (c.value) {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(got.value(), *c.value);
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error(), "inf_daken_counter item has an invalid score_cur: " + c.in + " (" + c.reason + ")");
    }
  }
}

TEST(DakenItem, ItemFailuresInOrderAndKeyForm) {
  auto ok = daken::parse_item(item("  3Y3S  (Long ver.) ", "SPA", "1500", "12"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().key, "SP::ANOTHER::3y3s(long ver.)::1500::12");
  // The item has no field for a time, so the timestamp stays empty. Title and search key are the
  // same normalised text.
  EXPECT_EQ(ok.value().observation.timestamp, "");
  EXPECT_EQ(ok.value().observation.title, ok.value().observation.title_search_key);

  // Difficulty is checked before score_cur, and score_cur before bp, and the first fault is the
  // one reported: the second case has three bad fields and names the difficulty. The last case
  // lacks `score_cur` though `bp` is present.
  struct Case {
    std::string item, failure;
  } cases[] = {
      {item("   ", "SPA", "1", "1"), "inf_daken_counter item is missing title."},
      {item("x", "SPZ", "?", "?"), "inf_daken_counter item has an invalid difficulty: SPZ"},
      {item("x", "SPA", "-1", "?"), "inf_daken_counter item has an invalid score_cur: -1 (invalid digit found in string)"},
      {item("x", "SPA", "1", "?"), "inf_daken_counter item has an invalid bp: ? (invalid digit found in string)"},
      {item("R&B", "SPA", "1", "1"), "inf_daken_counter item contains an unterminated XML entity."},
      {"<title>x</title><difficulty>SPA</difficulty><bp>1</bp>", "inf_daken_counter item is missing <score_cur>."},
  };
  for (const auto& c : cases) {
    auto got = daken::parse_item(c.item);
    ASSERT_FALSE(got.ok()) << c.failure;
    EXPECT_EQ(got.error(), c.failure);
  }
}

TEST(TodayUpdateDocument, OnlyAClosedRootElementIsAWholeDocument) {
  const std::string whole = file_of({item("a", "SPA", "1", "1"), item("b", "SPA", "2", "2")});
  // Adds 9, the length of the item's end tag (7) and CRLF (2), to get the offset just after the
  // first item.
  const std::size_t first_item_end = whole.find("</item>\r\n") + 9;
  // Blank text counts as Empty, a root closed by an end tag or by itself as Closed, and text that
  // has begun without that as Open. Removing 2 bytes takes the last CRLF and leaves the document
  // closed; removing 5 takes 3 bytes of the root's end tag as well, so it is open.
  struct Case {
    std::string name, text;
    lib::DocumentState state;
  } cases[] = {
      {"empty", "", lib::DocumentState::Empty},
      {"white space only", " \r\n", lib::DocumentState::Empty},
      {"whole", whole, lib::DocumentState::Closed},
      {"no final line break", whole.substr(0, whole.size() - 2), lib::DocumentState::Closed},
      {"end tag with space", "<Results>\r\n</Results >", lib::DocumentState::Closed},
      {"byte order mark and comment", "\xEF\xBB\xBF<!-- x --><Results></Results>", lib::DocumentState::Closed},
      {"self-closing root", "<?xml version=\"1.0\"?>\r\n<Results/>\r\n", lib::DocumentState::Closed},
      {"declaration only", whole.substr(0, 30), lib::DocumentState::Open},
      {"cut between two items", whole.substr(0, first_item_end), lib::DocumentState::Open},
      {"cut inside an item", whole.substr(0, first_item_end + 40), lib::DocumentState::Open},
      {"cut inside the end tag", whole.substr(0, whole.size() - 5), lib::DocumentState::Open},
      {"no root at all", "0123456789", lib::DocumentState::Open},
      {"another element last", "<Results><item></item></Result>", lib::DocumentState::Open},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::today_update_document_state(c.text), c.state) << c.name;
}

TEST(FileSnapshot, ARewriteInsideOneReadIsNotTakenAsAVersion) {
  TempDir dir;
  const fs::path path = dir / "today_update.xml";
  const std::string v1 = std::string(20000, 'a');
  const std::string v2 = std::string(30000, 'b');
  write_file(path, v1);

  auto stable = lib::read_file_snapshot(path);
  ASSERT_EQ(stable.state, lib::FileSnapshot::State::Read);
  EXPECT_EQ(stable.content, v1);
  EXPECT_EQ(stable.stamp.size, v1.size());

  // The first block comes from v1, the rest from v2: a spliced text, which must not count.
  bool rewritten = false;
  // The hook runs between blocks of 8192 bytes and can run several times, so `rewritten` limits it
  // to one rewrite. The read starts on 20000 bytes of `a` and would go on with `b`; the result
  // must be ChangedWhileRead, not a mix.
  auto spanning = lib::read_file_snapshot(path, 8192, [&] {
    if (!rewritten) corvana_test::rewrite_in_pieces(path, v2, corvana_test::chunk_ends(v2.size()));
    rewritten = true;
  });
  EXPECT_EQ(spanning.state, lib::FileSnapshot::State::ChangedWhileRead);

  // Truncated and only partly rewritten during the read.
  write_file(path, v1);
  rewritten = false;
  auto truncated = lib::read_file_snapshot(path, 8192, [&] {
    if (!rewritten) write_file(path, v1.substr(0, 100));
    rewritten = true;
  });
  EXPECT_EQ(truncated.state, lib::FileSnapshot::State::ChangedWhileRead);

  EXPECT_EQ(lib::read_file_snapshot(dir / "absent.xml").state, lib::FileSnapshot::State::Missing);
  // A directory exists but cannot be read as a file, so it is Failed and kept apart from Missing.
  EXPECT_EQ(lib::read_file_snapshot(dir.path()).state, lib::FileSnapshot::State::Failed);
}

// The parser keeps the items it parsed by their text; whatever it keeps, a read gives what a
// fresh parse gives, skipped items included.
TEST(TodayUpdateItems, KeptItemsGiveTheSameReadAsAFreshParse) {
  // `b` has a miss count that is no number, so it is a skipped item; a parse with the cache has to
  // repeat the skip as well as the keys.
  const std::string a = item("a", "SPA", "1", "0"), b = item("b", "SPA", "2", "?"), c = item("ＦＬＯＷＥＲ", "DPL", "3", "3");
  const std::vector<std::string> versions = {file_of({a}), file_of({b, a}), file_of({a, b, a}), file_of({c, a, b, a}), file_of({c})};
  // One cache serves the versions in turn, while `fresh` is parsed without it. The versions add,
  // repeat and drop items, so a stale or lost entry would show as a difference in the keys or the
  // skipped items.
  lib::ItemCache cache;
  for (const auto& text : versions) {
    auto fresh = lib::parse_today_update(text);
    auto kept = lib::parse_today_update(text, &cache);
    ASSERT_TRUE(fresh.ok() && kept.ok());
    std::vector<std::string> fresh_keys, kept_keys;
    for (const auto& i : fresh.value().items) fresh_keys.push_back(i.key);
    for (const auto& i : kept.value().items) kept_keys.push_back(i.key);
    EXPECT_EQ(kept_keys, fresh_keys);
    EXPECT_EQ(kept.value().skipped, fresh.value().skipped);
    EXPECT_LE(cache.size(), 3u);  // only this version's items are kept
  }
}

// Runs parsers over one file in a temporary directory with a clock that the tests move by hand, so
// the time bounds can be tested without sleeping.
class DakenParserTest : public ::testing::Test {
 protected:
  fs::path xml() const { return dir / "today_update.xml"; }
  lib::DakenParser make() {
    // The path is padded with spaces, and outputs carry the trimmed form. The file is judged as it
    // stands at this moment, so writing it before or after make() settles whether its plays are
    // old or new.
    return lib::DakenParser({"  " + xml().string() + " ", "", ""}, time.runtime(),
                            [this](const std::string& l) { lines.push_back(l); });
  }
  lib::ParserOutput output_of(lib::DakenParser& parser) {
    auto outcome = parser.parse_change(xml());
    if (auto* failure = std::get_if<lib::ParseFailure>(&outcome)) ADD_FAILURE() << failure->message;
    if (std::holds_alternative<lib::IgnoreChange>(outcome)) ADD_FAILURE() << "ignored";
    auto* output = std::get_if<lib::ParserOutput>(&outcome);
    return output ? *output : lib::ParserOutput{};
  }
  std::string failure_of(lib::ParseOutcome outcome) {
    auto* failure = std::get_if<lib::ParseFailure>(&outcome);
    return failure ? failure->message : "(no failure)";
  }
  std::string failure_of(lib::DakenParser& parser) { return failure_of(parser.parse_change(xml())); }
  void pass(std::chrono::milliseconds d) { time.now += d; }

  TempDir dir;
  corvana_test::ManualTime time;
  std::vector<std::string> lines;
};

TEST_F(DakenParserTest, ItemsPresentAtStartAreSeenAndNewOnesReportedOldestFirst) {
  const std::string old1 = item("Sleepless days", "SPA", "1500", "12");
  const std::string old2 = item("A&amp;B", "DPH", "900", "3");
  write_file(xml(), file_of({old1, old2}));
  auto parser = make();

  // Rewritten with nothing new: an envelope without plays.
  write_file(xml(), file_of({old1, old2}));
  auto same = output_of(parser);
  EXPECT_TRUE(same.observations.empty());
  EXPECT_EQ(same.source, lib::SourceType::DakenCounter);
  EXPECT_EQ(same.file_path, xml().string());
  EXPECT_EQ(same.file_size_bytes, fs::file_size(xml()));

  // Two plays in one write, the later one on top as the tool writes them: reported in reverse file
  // order.
  const std::string later = item("ＦＬＯＷＥＲ", "ＳＰＬ", "+2100", "0");
  const std::string earlier = item("1116", "dpa", "1800", "40");
  write_file(xml(), file_of({later, earlier, old1, old2}));
  auto two = output_of(parser);
  EXPECT_EQ(keys_of(two.observations), "DP::ANOTHER::1116::1800::40 | SP::LEGGENDARIA::flower::2100::0");
  EXPECT_TRUE(two.unresolved_cases.empty());

  // A replay with the very same result is a play of its own: the file holds it twice now.
  write_file(xml(), file_of({old1, later, earlier, old1, old2}));
  EXPECT_EQ(keys_of(output_of(parser).observations), "SP::ANOTHER::sleepless days::1500::12");
  // The result now counts as seen twice, so the same two copies bring nothing new.
  write_file(xml(), file_of({old1, later, earlier, old1, old2}));
  EXPECT_TRUE(output_of(parser).observations.empty());
}

TEST_F(DakenParserTest, MissingFileAtStartThenEveryItemIsNew) {
  // With no file at the start the baseline is empty, so both identical `a` items are reported:
  // results are counted, not merely looked up.
  auto parser = make();
  write_file(xml(), file_of({item("b", "SPA", "2", "0"), item("a", "SPA", "1", "0"), item("a", "SPA", "1", "0")}));
  EXPECT_EQ(keys_of(output_of(parser).observations),
            "SP::ANOTHER::a::1::0 | SP::ANOTHER::a::1::0 | SP::ANOTHER::b::2::0");
}

// The tool truncates the file and writes it in 8 KB pieces; the watcher may read at any point.
// Whatever it reads between the pieces, each play comes out once, none is made up from two
// versions, and nothing is reported as a failure.
TEST_F(DakenParserTest, ReadsAtEveryBoundaryOfTheToolsWritesReportEachPlayOnce) {
  const auto plays = corvana_test::varied_plays(120);
  struct Case {
    std::string name;
    // Gives the end offset of each piece. The item-by-item version adds the full length last, so
    // that the root's end tag is written too.
    std::function<std::vector<std::size_t>(const std::string& content, std::size_t item_count)> pieces;
  } cases[] = {
      {"8 KB pieces", [](const std::string& c, std::size_t) { return corvana_test::chunk_ends(c.size()); }},
      {"odd pieces, cutting UTF-8 sequences", [](const std::string& c, std::size_t) { return corvana_test::chunk_ends(c.size(), 1021); }},
      {"item by item", [](const std::string& c, std::size_t) {
         std::vector<std::size_t> ends;
         for (std::size_t at = c.find("</item>\r\n"); at != std::string::npos; at = c.find("</item>\r\n", at + 1)) ends.push_back(at + 9);
         ends.push_back(c.size());
         return ends;
       }},
  };
  for (const auto& c : cases) {
    std::vector<corvana_test::Play> written = {plays[0], plays[1]};
    write_file(xml(), corvana_test::today_update_file(written));
    auto parser = make();
    // Counts reports per play, so a play reported twice or made up from two versions shows as a
    // difference from `expected`.
    std::map<std::string, int> reported;
    int failures = 0;
    auto take = [&](lib::ParseOutcome outcome) {
      if (std::holds_alternative<lib::ParseFailure>(outcome)) ++failures;
      if (auto* output = std::get_if<lib::ParserOutput>(&outcome)) {
        for (const auto& o : output->observations) ++reported[keys_of({o})];
      }
    };
    for (std::size_t i = 2; i < plays.size(); ++i) {
      written.push_back(plays[i]);
      const std::string content = corvana_test::today_update_file(written);
      // After each piece the parser gets a change and then, 100 ms later, an idle call, so both
      // ways in are tried at each boundary. Plays found by on_idle() count like the others.
      corvana_test::rewrite_in_pieces(xml(), content, c.pieces(content, written.size()), [&](std::size_t) {
        take(parser.parse_change(xml()));
        pass(100ms);  // the writer's pause: shorter than the bound, and the parser waits it out
        take(parser.on_idle());
      });
    }
    std::map<std::string, int> expected;
    for (std::size_t i = 2; i < plays.size(); ++i) ++expected[corvana_test::observation_key(plays[i])];
    EXPECT_EQ(reported, expected) << c.name;
    EXPECT_EQ(failures, 0) << c.name;
  }
}

TEST_F(DakenParserTest, StartOnAFileCaughtMidWriteTakesItsFirstWholeVersionAsTheBaseline) {
  const std::vector<corvana_test::Play> before_start = corvana_test::varied_plays(30);
  const std::string content = corvana_test::today_update_file(before_start);
  // Makes sure that the content needs more than one 8192-byte piece; otherwise the second start
  // would not fall inside the write.
  ASSERT_GT(content.size(), 8192u);
  for (std::size_t written : {std::size_t{0}, std::size_t{8192}}) {
    std::optional<lib::DakenParser> parser;
    // The watcher starts while the tool is writing the plays made before the start.
    corvana_test::rewrite_in_pieces(xml(), content, corvana_test::chunk_ends(content.size()), [&](std::size_t at) {
      if (at == written) parser.emplace(make());
      if (!parser) return;
      auto outcome = parser->parse_change(xml());
      EXPECT_FALSE(std::holds_alternative<lib::ParseFailure>(outcome)) << written;
      // When the whole version is read, it comes as an output without plays: it sets the baseline,
      // and its 30 plays were made before the start.
      if (auto* output = std::get_if<lib::ParserOutput>(&outcome)) {
        EXPECT_TRUE(output->observations.empty()) << written;
      }
    });
    pass(5s);
    EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser->on_idle())) << written;

    auto after = before_start;
    after.push_back({"New play", "SPA", 1234, 5});
    write_file(xml(), corvana_test::today_update_file(after));
    EXPECT_EQ(keys_of(output_of(*parser).observations), "SP::ANOTHER::new play::1234::5") << written;
  }
}

TEST_F(DakenParserTest, AFileThatStaysEmptyFromTheStartHoldsNoPlays) {
  write_file(xml(), "");
  auto parser = make();
  pass(1s);
  EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser.on_idle()));
  pass(1s);
  // Empty for longer than any write takes: not a file caught mid-write, and no error either.
  EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser.on_idle()));
  write_file(xml(), file_of({item("first", "SPA", "1", "1")}));
  // After the wait, the empty file counts as a baseline without plays, so the first item is new.
  // That differs from a start in mid-write, where the first whole version is the baseline itself.
  EXPECT_EQ(keys_of(output_of(parser).observations), "SP::ANOTHER::first::1::1");
}

TEST_F(DakenParserTest, AFileThatStaysHalfWrittenIsReportedOnceAfterTheBound) {
  const std::string old = item("a", "SPA", "1", "0");
  const std::string fresh = item("b", "SPH", "5", "5");
  const std::string full = file_of({fresh, old});
  struct Case {
    std::string text, failure;
  } cases[] = {
      {full.substr(0, full.find("</item>")), "inf_daken_counter today_update.xml is missing a closing </item> tag."},
      {full.substr(0, full.find("</Results>")), "inf_daken_counter today_update.xml ends before its root element is closed."},
      {"", "inf_daken_counter today_update.xml is empty."},
  };
  for (const auto& c : cases) {
    write_file(xml(), file_of({old}));
    auto parser = make();
    write_file(xml(), c.text);
    // At first a half-written file looks the same as a write in progress, so it is ignored. It is
    // still ignored after 1.9 s and reported at 2.2 s, which puts the bound between the two.
    EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser.parse_change(xml())));
    pass(1900ms);
    EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser.on_idle()));  // still within the bound
    pass(300ms);
    auto reported = parser.on_idle();
    EXPECT_EQ(failure_of(reported), c.failure);
    EXPECT_EQ(std::get<lib::ParseFailure>(reported).file_path, xml().string());
    pass(5s);
    EXPECT_TRUE(std::holds_alternative<lib::IgnoreChange>(parser.on_idle()));  // once per episode
    // The seen plays were kept: the whole file reports only the new one.
    write_file(xml(), full);
    EXPECT_EQ(keys_of(output_of(parser).observations), "SP::HYPER::b::5::5");
    write_file(xml(), file_of({old}));
    EXPECT_TRUE(output_of(parser).observations.empty());
  }
}

TEST_F(DakenParserTest, ANewListOfTheToolStartsOverWithoutLosingOrRepeatingPlays) {
  const std::string a = item("a", "SPA", "1", "0"), b = item("b", "SPA", "2", "0"), c = item("c", "SPA", "3", "0");
  write_file(xml(), file_of({c, b, a}));
  auto parser = make();
  // A shorter whole list that still holds known plays is no new list: nothing new, nothing forgotten.
  write_file(xml(), file_of({b, a}));
  EXPECT_TRUE(output_of(parser).observations.empty());
  write_file(xml(), file_of({c, b, a}));
  EXPECT_TRUE(output_of(parser).observations.empty());
  // The tool restarted: a shorter list with none of the known plays.
  const std::string x = item("x", "DPA", "9", "9");
  // A whole list without items holds none of the known plays, so it counts as a new list and the
  // old plays are forgotten.
  write_file(xml(), file_of({}));
  EXPECT_TRUE(output_of(parser).observations.empty());
  write_file(xml(), file_of({x}));
  EXPECT_EQ(keys_of(output_of(parser).observations), "DP::ANOTHER::x::9::9");
  // `a` was on the first list, but that list is gone; on the new one it is a new play.
  write_file(xml(), file_of({a, x}));
  EXPECT_EQ(keys_of(output_of(parser).observations), "SP::ANOTHER::a::1::0");
}

TEST_F(DakenParserTest, ItemWithUnknownMissCountIsSkippedWithOneLineAndOthersReported) {
  write_file(xml(), file_of({}));
  auto parser = make();
  const std::string unknown_bp = item("Sleepless days", "SPA", "178", "?");
  write_file(xml(), file_of({item("b", "SPA", "2", "1"), unknown_bp, item("a", "SPA", "1", "1")}));
  EXPECT_EQ(keys_of(output_of(parser).observations), "SP::ANOTHER::a::1::1 | SP::ANOTHER::b::2::1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "inf_daken_counter: skipped item: inf_daken_counter item has an invalid bp: ? (invalid digit found in string)");
}

TEST_F(DakenParserTest, WholeDocumentsThatAreWrongFailAtOnce) {
  write_file(xml(), file_of({}));
  auto parser = make();
  // The root is closed, so the text cannot be a write in progress and there is nothing to wait
  // for: the failure comes from the first parse_change() and the clock does not move.
  write_file(xml(), "<Results><item><title>\xff</title></item></Results>");
  EXPECT_EQ(failure_of(parser), "Failed to read " + xml().string() + ": stream did not contain valid UTF-8");
  write_file(xml(), "<Results><item><title>a</title></Results>");
  EXPECT_EQ(failure_of(parser), "inf_daken_counter today_update.xml is missing a closing </item> tag.");
  fs::remove(xml());
  // The reason after the colon is not compared; rfind with position 0 tests whether the message
  // starts with the prefix.
  EXPECT_EQ(failure_of(parser).rfind("Failed to read " + xml().string() + ": ", 0), 0u);
}

TEST_F(DakenParserTest, OtherPathGivesAnEmptyEnvelopeForThatPath) {
  write_file(xml(), file_of({}));
  auto parser = make();
  write_file(dir / "other.xml", file_of({item("a", "SPA", "1", "1")}));
  // The other file does hold a play, yet it is not taken as the tool's file: the answer is an
  // output for that path without observations, not an ignored change. std::get throws if the
  // outcome is of another kind.
  auto outcome = parser.parse_change(dir / "other.xml");
  auto& output = std::get<lib::ParserOutput>(outcome);
  EXPECT_EQ(output.file_path, (dir / "other.xml").string());
  EXPECT_TRUE(output.observations.empty());
}

}  // namespace
