/*
 * Builds the server's settings from one table of options that drives the environment, the command
 * line and the help text alike. parse_config applies environment values first and arguments
 * second, so an argument overwrites a single value, while list options add to what is already
 * there. Each option carries its own setter, which throws on a bad value; parse_config turns that
 * into an error text and stops at once, so a result with an error holds a partly filled config.
 */
#include "config.hpp"

#include "client_address.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace corvana::arena {
namespace {

// Secret: a value never repeated in an error (it may hold a password).
enum class Kind { Text, Secret, Port, Count, Seconds, MillisKind, List, Seed };

// One row of the table. The setter in apply does all the checking of a value; of the kinds,
// parse_config looks only at Secret, so changing a row's kind to another one does not change which
// values it accepts.
struct Option {
  const char* flag;  // without leading dashes
  const char* env;
  Kind kind;
  const char* help;
  std::function<void(Config&, const std::string&)> apply;
};

// The whole text must be one number: an empty text, "12x", a leading plus sign or space, and a
// value too large for long long all give nullopt.
std::optional<long long> parse_int(const std::string& s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<Millis> parse_seconds(const std::string& s) {
  // Seconds with an optional fraction: "0.5" is 500 ms.
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(s, &used);
  } catch (...) {
    return std::nullopt;
  }
  // stod stops at the first character it cannot use, so "5s" is caught by comparing used with the
  // size. It also reads "nan" and "inf", hence isfinite. The upper bound keeps v * 1000 far inside
  // the range of Millis.
  if (used != s.size() || !std::isfinite(v) || v < 0 || v > 1e7) return std::nullopt;
  // Rounds to the nearest millisecond, so "0.0004" becomes 0.
  return static_cast<Millis>(std::llround(v * 1000));
}

// Built on the first call and then kept for the life of the program, so parse_config can hold a
// pointer to a row. Flags must be unique, as the look-up there goes by name alone.
const std::vector<Option>& options() {
  static const std::vector<Option> list = [] {
    std::vector<Option> o;
    // Makes the setter for a plain duration from a pointer to its field. Zero is accepted; an
    // option that must refuse it needs its own setter, as soft-ttl-seconds has.
    auto secs = [](Millis Durations::*field) {
      return [field](Config& c, const std::string& v) {
        auto ms = parse_seconds(v);
        if (!ms) throw std::invalid_argument("expected seconds");
        c.durations.*field = *ms;
      };
    };
    o.push_back({"address", "CORVANA_ARENA_ADDRESS", Kind::Text, "address to listen on (default 127.0.0.1)",
                 [](Config& c, const std::string& v) {
                   // Only an empty text is refused at this point; whether it names an address that
                   // can be listened on is not checked here.
                   if (v.empty()) throw std::invalid_argument("empty");
                   c.address = v;
                 }});
    o.push_back({"port", "CORVANA_ARENA_PORT", Kind::Port, "TCP port, 0 picks a free one (default 8787)",
                 [](Config& c, const std::string& v) {
                   auto n = parse_int(v);
                   // The range is checked on the wide integer, before the cast: 65536 would
                   // otherwise turn into port 0.
                   if (!n || *n < 0 || *n > 65535) throw std::invalid_argument("expected 0-65535");
                   c.port = static_cast<std::uint16_t>(*n);
                 }});
    o.push_back({"data-dir", "CORVANA_ARENA_DATA_DIR", Kind::Text,
                 "folder of the SQLite database (default ./arena-data)", [](Config& c, const std::string& v) {
                   if (v.empty()) throw std::invalid_argument("empty");
                   c.data_dir = v;
                 }});
    o.push_back({"database", "CORVANA_ARENA_DATABASE", Kind::Secret,
                 "PostgreSQL database for feedback, ratings and player keys: a libpq connection string or a "
                 "postgresql:// address (default: the SQLite file in --data-dir); keep its password off the command "
                 "line, in ~/.pgpass, PGPASSFILE or PGPASSWORD, which libpq reads",
                 [](Config& c, const std::string& v) {
                   // An empty value skips the parse and is stored, so an argument can undo a
                   // database set in the environment and return to the default.
                   if (!v.empty()) {
                     char* err = nullptr;
                     // This checks the syntax only and opens no connection. On failure the result
                     // is null and err may hold a message; both are released here because the
                     // setting keeps the text itself, not the parsed form.
                     PQconninfoOption* parsed = PQconninfoParse(v.c_str(), &err);
                     PQfreemem(err);  // it quotes the value
                     if (!parsed)
                       throw std::invalid_argument(
                           "neither a libpq connection string (key=value ...) nor a postgresql:// address");
                     PQconninfoFree(parsed);
                   }
                   c.database = v;
                 }});
    o.push_back({"chart-master", "CORVANA_ARENA_CHART_MASTER", Kind::Text,
                 "chart master JSON (default: data/chart-master.json next to the program or in the working folder)",
                 [](Config& c, const std::string& v) { c.chart_master = v; }});
    o.push_back({"ready-check-seconds", "CORVANA_ARENA_READY_CHECK_SECONDS", Kind::Seconds,
                 "LOBBY wait before the room closes (600)", secs(&Durations::ready_check)});
    o.push_back({"picking-seconds", "CORVANA_ARENA_PICKING_SECONDS", Kind::Seconds, "PICKING window (120)",
                 secs(&Durations::picking)});
    o.push_back({"first-round-lead-seconds", "CORVANA_ARENA_FIRST_ROUND_LEAD_SECONDS", Kind::Seconds,
                 "delay from frozen picks to round 1 (5)", secs(&Durations::first_round_lead)});
    o.push_back({"result-phase-seconds", "CORVANA_ARENA_RESULT_PHASE_SECONDS", Kind::Seconds,
                 "pause between rounds (15)", secs(&Durations::result_phase)});
    o.push_back({"play-start-seconds", "CORVANA_ARENA_PLAY_START_SECONDS", Kind::Seconds,
                 "MUSIC SELECT + PLAY START before IN PLAY (55)", secs(&Durations::play_start)});
    o.push_back({"soft-ttl-seconds", "CORVANA_ARENA_SOFT_TTL_SECONDS", Kind::Seconds,
                 "IN PLAY window, whole seconds (180)", [](Config& c, const std::string& v) {
                   auto ms = parse_seconds(v);
                   // Checked after conversion to milliseconds: "0.5" gives 500 and is refused,
                   // "180" gives 180000 and passes. Zero needs its own test, since 0 % 1000 is 0
                   // too.
                   if (!ms || *ms % 1000 != 0 || *ms == 0) throw std::invalid_argument("expected whole seconds > 0");
                   c.durations.soft_ttl = *ms;
                 }});
    o.push_back({"result-deadline-seconds", "CORVANA_ARENA_RESULT_DEADLINE_SECONDS", Kind::Seconds,
                 "final RESULT phase (60)", secs(&Durations::result_deadline)});
    o.push_back({"match-ttl-seconds", "CORVANA_ARENA_MATCH_TTL_SECONDS", Kind::Seconds,
                 "longest match from START_MATCH (1800)", secs(&Durations::match_ttl)});
    o.push_back({"rejoin-seconds", "CORVANA_ARENA_REJOIN_SECONDS", Kind::Seconds,
                 "how long a disconnected member may rejoin (60)", secs(&Durations::rejoin)});
    o.push_back({"closed-retention-seconds", "CORVANA_ARENA_CLOSED_RETENTION_SECONDS", Kind::Seconds,
                 "how long a closed room is remembered (600)", secs(&Durations::closed_retention)});
    o.push_back({"tick-ms", "CORVANA_ARENA_TICK_MS", Kind::MillisKind, "deadline check interval (100)",
                 [](Config& c, const std::string& v) {
                   auto n = parse_int(v);
                   // Whole milliseconds only, unlike the options in seconds. Zero is refused, so
                   // the interval is at least 1 ms.
                   if (!n || *n < 1 || *n > 10000) throw std::invalid_argument("expected 1-10000");
                   c.tick = *n;
                 }});
    // Makes the setter for a size with inclusive limits. The limits and the field are captured by
    // value because the setter outlives this call. A lower limit below 0 would let a negative
    // number through to the unsigned cast.
    auto count = [](std::size_t Config::*field, long long lo, long long hi) {
      return [=](Config& c, const std::string& v) {
        auto n = parse_int(v);
        if (!n || *n < lo || *n > hi) throw std::invalid_argument("out of range");
        c.*field = static_cast<std::size_t>(*n);
      };
    };
    o.push_back({"max-rooms", "CORVANA_ARENA_MAX_ROOMS", Kind::Count, "rooms kept at once (5000)",
                 count(&Config::max_rooms, 1, 1'000'000)});
    o.push_back({"max-connections", "CORVANA_ARENA_MAX_CONNECTIONS", Kind::Count, "open connections (20000)",
                 count(&Config::max_connections, 1, 1'000'000)});
    o.push_back({"write-queue-limit", "CORVANA_ARENA_WRITE_QUEUE_LIMIT", Kind::Count,
                 "queued messages before a slow client is dropped (512)",
                 count(&Config::write_queue_limit, 1, 1'000'000)});
    o.push_back({"messages-per-second", "CORVANA_ARENA_MESSAGES_PER_SECOND", Kind::Count,
                 "room messages per connection and second (20)", [](Config& c, const std::string& v) {
                   auto n = parse_int(v);
                   if (!n || *n < 1 || *n > 100000) throw std::invalid_argument("out of range");
                   c.messages_per_second = static_cast<int>(*n);
                 }});
    o.push_back({"join-failures-per-minute", "CORVANA_ARENA_JOIN_FAILURES_PER_MINUTE", Kind::Count,
                 "wrong join codes per address and minute before joins are refused (10)",
                 [](Config& c, const std::string& v) {
                   auto n = parse_int(v);
                   if (!n || *n < 1 || *n > 100000) throw std::invalid_argument("out of range");
                   c.join_failures_per_minute = static_cast<int>(*n);
                 }});
    // The same for int fields, with a fixed upper limit that fits an int. The lower limit is 0 for
    // the rates, where 0 means unlimited, and 1 for the bursts.
    auto per_minute = [](int Config::*field, long long lo) {
      return [=](Config& c, const std::string& v) {
        auto n = parse_int(v);
        if (!n || *n < lo || *n > 1'000'000) throw std::invalid_argument("out of range");
        c.*field = static_cast<int>(*n);
      };
    };
    o.push_back({"room-create-per-minute", "CORVANA_ARENA_ROOM_CREATE_PER_MINUTE", Kind::Count,
                 "rooms one address may create a minute, 0 = unlimited (10)",
                 per_minute(&Config::room_create_per_minute, 0)});
    o.push_back({"room-create-burst", "CORVANA_ARENA_ROOM_CREATE_BURST", Kind::Count,
                 "rooms one address may create at once (5)", per_minute(&Config::room_create_burst, 1)});
    o.push_back({"feedback-per-minute", "CORVANA_ARENA_FEEDBACK_PER_MINUTE", Kind::Count,
                 "feedback reports one address may send a minute, 0 = unlimited (5)",
                 per_minute(&Config::feedback_per_minute, 0)});
    o.push_back({"feedback-burst", "CORVANA_ARENA_FEEDBACK_BURST", Kind::Count,
                 "feedback reports one address may send at once (3)", per_minute(&Config::feedback_burst, 1)});
    // Appends rather than replaces, so origins from the environment and from repeated options add
    // up. Empty items, as in "a,,b", are skipped.
    auto origins = [](Config& c, const std::string& v) {
      std::stringstream ss(v);
      std::string item;
      while (std::getline(ss, item, ','))
        if (!item.empty()) c.cors_origins.push_back(item);
    };
    o.push_back({"allow-origin", "CORVANA_ARENA_ALLOW_ORIGINS", Kind::List,
                 "web origin allowed besides app://localhost and loopback (repeatable; env: comma-separated)",
                 origins});
    // Shares the setter and the list with allow-origin; when both variables are set, the origins
    // of both are kept.
    o.push_back({"cors-origin", "CORVANA_ARENA_CORS_ORIGINS", Kind::List, "the same as --allow-origin", origins});
    o.push_back({"trusted-proxy", "CORVANA_ARENA_TRUSTED_PROXIES", Kind::List,
                 "address of a reverse proxy whose X-Forwarded-For is believed (repeatable or comma-separated; "
                 "env: comma-separated)",
                 [](Config& c, const std::string& v) {
                   std::stringstream ss(v);
                   std::string item;
                   while (std::getline(ss, item, ',')) {
                     auto start = item.find_first_not_of(" \t");
                     // An item of blanks only is skipped, so a trailing comma does no harm.
                     if (start == std::string::npos) continue;
                     // Cuts the blanks at both ends: for "  ab " the first kept position is 2 and
                     // the last is 3, so the length is 2.
                     item = item.substr(start, item.find_last_not_of(" \t") - start + 1);
                     auto address = canonical_address(item);
                     if (!address) throw std::invalid_argument("'" + item + "' is not an IP address");
                     // The canonical spelling is stored, not the text as given, so that one
                     // address has one form however it was written.
                     c.trusted_proxies.push_back(*address);
                   }
                 }});
    o.push_back({"seed", "CORVANA_ARENA_SEED", Kind::Seed, "seed of the random draws (default: from the system)",
                 [](Config& c, const std::string& v) {
                   auto n = parse_int(v);
                   // The number is read as signed, so seeds reach up to the largest long long, not
                   // the full unsigned range.
                   if (!n || *n < 0) throw std::invalid_argument("expected a non-negative integer");
                   c.seed = static_cast<std::uint64_t>(*n);
                 }});
    return o;
  }();
  return list;
}

}  // namespace

ConfigResult parse_config(const std::vector<std::string>& args,
                          const std::function<std::optional<std::string>(const std::string&)>& env) {
  ConfigResult r;
  // Runs one setter and turns its exception into the error text. The origin is the variable's name
  // or the option with its dashes, so the message shows where the bad value came from.
  auto apply = [&](const Option& opt, const std::string& value, const std::string& origin) {
    try {
      opt.apply(r.config, value);
      return true;
    } catch (const std::exception& e) {
      // A secret is left out of the message, which relies on its setter not putting the value into
      // the exception text either.
      r.error = opt.kind == Kind::Secret ? "invalid value for " + origin + ": " + e.what()
                                         : "invalid value '" + value + "' for " + origin + ": " + e.what();
      return false;
    }
  };
  for (const auto& opt : options()) {
    // A variable that is set but empty still reaches the setter, which takes or refuses it by its
    // own rule.
    if (auto v = env(opt.env)) {
      if (!apply(opt, *v, opt.env)) return r;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Ends parsing at once; later arguments are not looked at. A "--help" that follows an option
    // waiting for its value is taken as that value and never gets here.
    if (a == "--help" || a == "-h") {
      r.show_help = true;
      return r;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Single-dash arguments other than -h end up here as unexpected.
    if (a.rfind("--", 0) != 0) {
      r.error = "unexpected argument '" + a + "'";
      return r;
    }
    std::string name = a.substr(2), value;
    bool has_value = false;
    // Only the first equals sign splits, so "--database=host=x dbname=y" gives the name "database"
    // and the value "host=x dbname=y". The value must be copied before resize cuts it off the
    // name.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const Option* found = nullptr;
    for (const auto& opt : options())
      if (name == opt.flag) found = &opt;
    if (!found) {
      r.error = "unknown option '--" + name + "' (see --help)";
      return r;
    }
    // A separate flag is kept because "--database=" gives a value that is empty, which must not
    // make the parser take the next argument instead.
    if (!has_value) {
      if (i + 1 >= args.size()) {
        r.error = "option '--" + name + "' needs a value";
        return r;
      }
      // The next argument is taken whatever it looks like, even with leading dashes, and stepping
      // i keeps the loop from reading it as an option.
      value = args[++i];
    }
    if (!apply(*found, value, "--" + name)) return r;
  }
  return r;
}

std::string help_text() {
  std::ostringstream out;
  out << "Usage: corvana-arena-server [options]\n\n"
         "Serves the lobby, rooms, chart search, feedback and ratings of Corvana Dadir.\n"
         "Every option may also be set by the environment variable shown; options win.\n"
         "Durations are seconds and may have a fraction.\n\n";
  // One column for the texts, two spaces past the longest option.
  std::size_t width = 0;
  // The 12 is 4 for the leading "  --", 6 for " VALUE" and 2 for the gap. It also keeps width at
  // least as large as each left text; otherwise the unsigned subtraction in line would wrap.
  for (const auto& opt : options()) width = std::max(width, std::strlen(opt.flag) + 12);
  auto line = [&](const std::string& left, const std::string& text) {
    out << left << std::string(width - left.size(), ' ') << text << "\n";
  };
  for (const auto& opt : options()) {
    line(std::string("  --") + opt.flag + " VALUE", opt.help);
    // An empty left side puts the variable's name in the text column, under the description.
    line("", std::string("[") + opt.env + "]");
  }
  line("  --help", "this text");
  return out.str();
}

}  // namespace corvana::arena
