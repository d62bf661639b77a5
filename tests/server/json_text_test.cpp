/*
 * Compares the JSON text and timestamps that the arena code writes with independent references.
 * Escaping is held against Boost.JSON's own serializer, nested output is parsed back and compared
 * as a value, and iso8601 is checked against gmtime_r. Strings are written by two routes, the
 * chained JsonText writer that ends in take() and the free function append_json_string, and the
 * UTF-8 cases require the same result from both.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <ctime>

#include "clock.hpp"
#include "json_text.hpp"

namespace json = boost::json;
using corvana::arena::JsonText;
using corvana::arena::Millis;

TEST(JsonText, StringsAreEscapedAsBoostJsonEscapesThem) {
  // The explicit length of 6 keeps the embedded NUL; built from the literal alone, the string
  // would end at "nul".
  std::vector<std::string> cases = {"", "plain", "say \"hi\"", "back\\slash", "tab\there", "line\nbreak",
                                    "ユーザー名", "mixed \x01\x1f\x7f end", std::string("nul\0in", 6)};
  // Each 7-bit character in turn, control characters and NUL included, between two plain ones.
  for (int c = 0; c < 0x80; ++c) cases.push_back("<" + std::string(1, static_cast<char>(c)) + ">");
  for (const auto& s : cases) {
    std::string out;
    corvana::arena::append_json_string(out, s);
    // Byte equality is stricter than parsing back: JSON allows several escapes for one character,
    // and only Boost's choice passes.
    EXPECT_EQ(out, json::serialize(json::string(s))) << s;
    EXPECT_EQ(json::parse(out).as_string(), s);
  }
}

TEST(JsonText, NestedValuesGetTheirCommasAndParseBack) {
  JsonText w(4);  // small on purpose: the buffer grows several times
  // The commas at risk are those after an empty or just closed container and after a raw value, so
  // the list mixes numbers, empty containers and null.
  w.begin_object()
      .key("n").number(-42)
      .key("list").begin_array().number(1).begin_object().end_object().begin_array().end_array().null().end_array()
      .key("t").time(0)
      .key("maybe").time_or_null(std::nullopt)
      .key("flag").boolean(false)
      .key("raw").raw(R"({"a":[1,2]})")
      .key("s").string_or_null(std::string("x\"y"))
      .key("m").number_or_null(7)
      .key("none").number_or_null(std::nullopt)
      .end_object();
  std::string out = w.take();
  json::value expected = {{"n", -42},
                          {"list", json::array{1, json::object{}, json::array{}, nullptr}},
                          {"t", "1970-01-01T00:00:00.000Z"},
                          {"maybe", nullptr},
                          {"flag", false},
                          {"raw", {{"a", {1, 2}}}},
                          {"s", "x\"y"},
                          {"m", 7},
                          {"none", nullptr}};
  EXPECT_EQ(json::parse(out), expected) << out;

  auto env = corvana::arena::envelope_text("PONG", "room \"1\"", "{}", 1'000);
  // Comparing parsed objects ignores the order of keys, so only this check on the text requires
  // "type" to come first.
  EXPECT_TRUE(env.starts_with(R"({"type":"PONG",)")) << env;
  EXPECT_EQ(json::parse(env),
            json::value({{"type", "PONG"}, {"room_id", "room \"1\""}, {"payload", json::object{}},
                         {"server_time", "1970-01-01T00:00:01.000Z"}}));
}

TEST(Iso8601, AgreesWithTheCalendarOfTheCLibrary) {
  auto reference = [](Millis t) {
    // Rounds down, where plain division would round toward zero. For t = -1 this gives (-1 - 999)
    // / 1000 = -1 second, which leaves 999 ms: 23:59:59.999 of the day before.
    Millis secs = t >= 0 ? t / 1000 : (t - 999) / 1000;
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(t - secs * 1000));
    return std::string(buf);
  };
  // Fixed texts, so that a mistake in the reference itself can't hide one in iso8601.
  EXPECT_EQ(corvana::arena::iso8601(1767225600123), "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(corvana::arena::iso8601(-1), "1969-12-31T23:59:59.999Z");
  // Leap days, the last moment of 28 February 2100 and the one after it, which is 1 March since
  // 2100 is no leap year, and both ends of the four-digit years.
  for (Millis t : {Millis{0}, Millis{-1}, Millis{-86'400'000}, Millis{951'782'400'000} /* 2000-02-29 */,
                   Millis{1'709'164'800'000} /* 2024-02-29 */, Millis{4'107'542'399'999} /* 2100-02-28 end */,
                   Millis{4'107'542'400'000}, Millis{253'402'300'799'999} /* 9999-12-31 end */,
                   Millis{-62'167'219'200'000} /* 0000-01-01 */})
    EXPECT_EQ(corvana::arena::iso8601(t), reference(t)) << t;
  // From 1811 to 2128 in steps of just under 116 days, with a changing time of day.
  for (Millis t = -5'000'000'000'000; t < 5'000'000'000'000; t += 9'999'991'777)
    ASSERT_EQ(corvana::arena::iso8601(t), reference(t)) << t;
}

TEST(JsonText, StringsAreAlwaysValidUtf8) {
  // out is the expected text between the quotes, escapes included.
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // One U+FFFD stands for each rejected byte, not for each broken sequence: the two bytes cut
  // short give two. A valid byte after a bad one is kept, as the "(" shows.
  for (const auto& k : std::vector<Case>{{"plain", "plain"},
                                         {"部屋 é 🎵", "部屋 é 🎵"},
                                         {"\xFF\xFE", r + r},
                                         {"a\xC3(", "a" + r + "("},
                                         {"\xC0\xAF", r + r},              // overlong '/'
                                         {"\xED\xA0\x80", r + r + r},      // a surrogate
                                         {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
                                         {"\xE3\x81", r + r},              // cut short
                                         {"q\"\xFF", "q\\\"" + r}}) {
    corvana::arena::JsonText w;
    w.string(k.in);
    EXPECT_EQ(w.take(), "\"" + k.out + "\"") << k.in;
    std::string appended;
    corvana::arena::append_json_string(appended, k.in);
    EXPECT_EQ(appended, "\"" + k.out + "\"") << k.in;
    // No input holds U+FFFD itself, so its presence in the expected text means that the input was
    // invalid.
    EXPECT_EQ(corvana::arena::valid_utf8(k.in), k.out.find(r) == std::string::npos) << k.in;
  }
}
