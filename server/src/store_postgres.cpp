// The store in a PostgreSQL database, which several servers may share: a player rated by two
// servers at once gets both changes, one after the other, because a batch locks its players'
// rating rows (in one order, so two batches cannot deadlock on them) before it reads them.
#include <libpq-fe.h>

#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "store.hpp"

namespace corvana::arena {
namespace {

// How often a batch is tried when the database turns it down for a conflict with another
// server's transaction, before commit_matches gives up (the committer tries again later).
constexpr int kCommitAttempts = 5;
// Taken by every server while it creates the tables, so that two starting at once do not
// race on CREATE TABLE IF NOT EXISTS (which is not safe against itself).
constexpr long long kSchemaLock = 0x436f7276616e61;

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// A statement the database refused, with its SQLSTATE ("" when the connection failed).
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& what, std::string state) : std::runtime_error(what), sqlstate(std::move(state)) {}
  // Another transaction got in the way: the same transaction may succeed when run again.
  bool conflict() const { return sqlstate == "40001" || sqlstate == "40P01"; }
  std::string sqlstate;
};

// One statement's parameters as text (the database converts them to the columns' types), or
// as raw bytes for a bytea.
struct Param {
  std::string value;
  bool binary = false;
};

// Text with a NUL byte cannot be stored in a PostgreSQL text column: said plainly rather than
// as the server's encoding error.
void check_text(const Param& p) {
  if (!p.binary && p.value.find('\0') != std::string::npos)
    throw DatabaseError("database: a text holds a NUL character, which PostgreSQL cannot store", "22021");
}

// An array literal of texts for a text[] parameter: every element quoted, `"` and `\` escaped.
std::string text_array(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char ch : item) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

std::string int_array(const std::vector<int>& items) {
  std::string out = "{";
  for (int v : items) {
    if (out.size() > 1) out += ',';
    out += std::to_string(v);
  }
  return out + "}";
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Warnings from the server go to stderr; notices ("relation already exists, skipping") do not.
void on_notice(void*, const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity && std::string(severity) == "NOTICE") return;
  if (severity && std::string(severity) == "DEBUG") return;
  if (severity && std::string(severity) == "LOG") return;
  if (severity && std::string(severity) == "INFO") return;
  std::cerr << "arena: database: " << trimmed(PQresultErrorMessage(res)) << "\n";
}

// Keeps the connection string's password out of every message this store makes. libpq does not
// repeat a password in its errors; this holds should one ever appear there all the same.
class Redactor {
 public:
  explicit Redactor(const std::string& conninfo) {
    char* err = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &err);
    if (!options) {
      PQfreemem(err);  // its text quotes the connection string
      throw std::runtime_error(
          "the database address is neither a libpq connection string (key=value ...) nor a postgresql:// "
          "address");
    }
    for (auto* o = options; o->keyword; ++o)
      if (o->val && *o->val && std::string(o->keyword) == "password") password_ = o->val;
    PQconninfoFree(options);
    conninfo_ = conninfo;
  }
  std::string operator()(const std::string& message) const {
    if ((!password_.empty() && message.find(password_) != std::string::npos) ||
        (!conninfo_.empty() && message.find(conninfo_) != std::string::npos))
      return "(the database's message is not shown: it holds the connection string's password)";
    return message;
  }

 private:
  std::string password_, conninfo_;
};

// One connection to the database and the lock of the thread using it.
class Connection {
 public:
  Connection(const std::string& conninfo, const Redactor& redact) : redact_(redact) {
    // connect_timeout first so that the connection string's own wins over it.
    const char* keys[] = {"connect_timeout", "dbname", "fallback_application_name", nullptr};
    const char* values[] = {"10", conninfo.c_str(), "corvana-arena-server", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_) throw std::runtime_error("cannot reach the database: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = redact_(trimmed(PQerrorMessage(conn_)));
      PQfinish(conn_);
      conn_ = nullptr;
      throw std::runtime_error("cannot reach the database: " + msg);
    }
    PQsetNoticeReceiver(conn_, on_notice, nullptr);
  }
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement; its rows come as text, or as raw bytes with `binary_rows`. A lost
  // connection is opened again before this throws, so that the next call finds it working.
  Result run(const char* sql, const std::vector<Param>& params = {}, bool binary_rows = false) {
    reopen_if_lost();
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params) {
      check_text(p);
      values.push_back(p.value.c_str());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.binary ? 1 : 0);
    }
    Result res(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                            formats.data(), binary_rows ? 1 : 0));
    auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return res;
    const char* state = res ? PQresultErrorField(res.get(), PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = redact_(trimmed(res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn_)));
    if (msg.empty()) msg = redact_(trimmed(PQerrorMessage(conn_)));
    if (PQstatus(conn_) == CONNECTION_BAD) {
      PQreset(conn_);
      throw DatabaseError("lost the database connection: " + msg, "");
    }
    throw DatabaseError("database: " + msg, state ? state : "");
  }

  // Ends a transaction left open by a failed statement.
  void rollback() {
    auto tx = PQtransactionStatus(conn_);
    if (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) Result(PQexec(conn_, "ROLLBACK"));
  }

  std::mutex mutex;

 private:
  void reopen_if_lost() {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK)
      throw DatabaseError("cannot reach the database: " + redact_(trimmed(PQerrorMessage(conn_))), "");
  }

  PGconn* conn_ = nullptr;
  const Redactor& redact_;
};

long long to_int(const PGresult* res, int row, int col) { return std::stoll(PQgetvalue(res, row, col)); }

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(const std::string& conninfo)
      : redact_(conninfo), loop_(conninfo, redact_), commit_(conninfo, redact_) {
    create_tables();
  }

  long long add_feedback(const std::string& received_at, const std::string& category, const std::string& title,
                         const std::string& body_json, const std::string& client_json,
                         const std::string& remote) override {
    std::lock_guard lock(loop_.mutex);
    auto res = loop_.run(
        "INSERT INTO feedback (received_at, category, title, body_json, client_json, remote)"
        " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
        {{received_at}, {category}, {title}, {body_json}, {client_json}, {remote}});
    return to_int(res.get(), 0, 0);
  }

  long long feedback_count() override {
    std::lock_guard lock(loop_.mutex);
    return to_int(loop_.run("SELECT COUNT(*) FROM feedback").get(), 0, 0);
  }

  int rating(const std::string& player_id, const std::string& series) override {
    std::lock_guard lock(loop_.mutex);
    auto res = loop_.run("SELECT rating FROM ratings WHERE player_id = $1 AND series = $2", {{player_id}, {series}});
    return PQntuples(res.get()) ? static_cast<int>(to_int(res.get(), 0, 0)) : kInitialRating;
  }

  std::vector<std::vector<RatingChange>> commit_matches(const std::vector<RatedMatch>& matches) override {
    if (matches.empty()) return {};
    std::lock_guard lock(commit_.mutex);
    for (int attempt = 1;; ++attempt) {
      try {
        return commit_once(matches);
      } catch (const DatabaseError& e) {
        commit_.rollback();
        if (!e.conflict() || attempt == kCommitAttempts) throw;
        back_off(attempt);
      } catch (...) {
        commit_.rollback();
        throw;
      }
    }
  }

  std::optional<std::string> bound_key(const std::string& player_id) override {
    std::lock_guard lock(loop_.mutex);
    return read_binding(player_id);
  }

  std::string bind_key(const std::string& player_id, const std::string& public_key,
                       const std::string& bound_at) override {
    std::lock_guard lock(loop_.mutex);
    // One statement outside any transaction: committed when it returns. Another server binding
    // the same id at the same moment makes this one wait for its commit and then do nothing.
    loop_.run(
        "INSERT INTO identity_bindings (player_id, public_key, bound_at) VALUES ($1, $2, $3)"
        " ON CONFLICT (player_id) DO NOTHING",
        {{player_id}, {public_key, true}, {bound_at}});
    auto now_bound = read_binding(player_id);
    if (!now_bound) throw std::runtime_error("the binding of a player id was not kept");
    return *now_bound;
  }

 private:
  void create_tables() {
    std::lock_guard lock(loop_.mutex);
    try {
      loop_.run("BEGIN");
      loop_.run("SELECT pg_advisory_xact_lock($1)", {{std::to_string(kSchemaLock)}});
      loop_.run(
          "CREATE TABLE IF NOT EXISTS feedback ("
          " id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, received_at TEXT NOT NULL,"
          " category TEXT NOT NULL, title TEXT NOT NULL, body_json TEXT NOT NULL, client_json TEXT NOT NULL,"
          " remote TEXT NOT NULL)");
      loop_.run(
          "CREATE TABLE IF NOT EXISTS ratings ("
          " player_id TEXT NOT NULL, series TEXT NOT NULL, rating INTEGER NOT NULL, matches INTEGER NOT NULL,"
          " updated_at TEXT NOT NULL, PRIMARY KEY (player_id, series))");
      loop_.run(
          "CREATE TABLE IF NOT EXISTS rating_history ("
          " id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, room_id TEXT NOT NULL,"
          " player_id TEXT NOT NULL, series TEXT NOT NULL, rating_before INTEGER NOT NULL,"
          " rating_after INTEGER NOT NULL, at TEXT NOT NULL)");
      // A match's rows, looked up when a batch is committed (see commit_once).
      loop_.run("CREATE INDEX IF NOT EXISTS rating_history_match ON rating_history (room_id, at)");
      // A player id and the Ed25519 public key (32 bytes) that proved it first.
      loop_.run(
          "CREATE TABLE IF NOT EXISTS identity_bindings ("
          " player_id TEXT PRIMARY KEY NOT NULL, public_key BYTEA NOT NULL, bound_at TEXT NOT NULL)");
      loop_.run("COMMIT");
    } catch (const std::exception& e) {
      loop_.rollback();
      throw std::runtime_error(std::string("cannot set up the database's tables: ") + e.what());
    }
  }

  std::optional<std::string> read_binding(const std::string& player_id) {
    auto res = loop_.run("SELECT public_key FROM identity_bindings WHERE player_id = $1", {{player_id}}, true);
    if (PQntuples(res.get()) == 0) return std::nullopt;
    return std::string(PQgetvalue(res.get(), 0, 0), static_cast<std::size_t>(PQgetlength(res.get(), 0, 0)));
  }

  // One try of a batch, in one transaction: every (player, series) of the batch gets its row
  // (at the initial rating, no matches, when it has none yet), the rows are locked in their
  // sorted order and read, the matches rated from what they hold, and the new ratings and the
  // history written. A server rating one of these players at the same time waits for this
  // commit at the lock and then reads what it left. A match is known by its room, end time and
  // series: one committed before is not rated twice.
  std::vector<std::vector<RatingChange>> commit_once(const std::vector<RatedMatch>& matches) {
    std::map<std::pair<std::string, std::string>, std::string> first_at;  // (player, series) -> at
    for (const auto& m : matches)
      for (const auto& p : m.players) first_at.emplace(std::make_pair(p, m.series), m.at);
    std::vector<std::string> players, series, ats;
    for (const auto& [key, at] : first_at) {
      players.push_back(key.first);
      series.push_back(key.second);
      ats.push_back(at);
    }

    commit_.run("BEGIN");
    commit_.run(
        "INSERT INTO ratings (player_id, series, rating, matches, updated_at)"
        " SELECT k.player_id, k.series, $4, 0, k.at FROM unnest($1::text[], $2::text[], $3::text[])"
        " AS k(player_id, series, at) ORDER BY k.player_id, k.series"
        " ON CONFLICT (player_id, series) DO NOTHING",
        {{text_array(players)}, {text_array(series)}, {text_array(ats)}, {std::to_string(kInitialRating)}});
    auto locked = commit_.run(
        "SELECT player_id, series, rating FROM ratings"
        " WHERE (player_id, series) IN (SELECT * FROM unnest($1::text[], $2::text[]))"
        " ORDER BY player_id, series FOR UPDATE",
        {{text_array(players)}, {text_array(series)}});
    std::map<std::string, std::map<std::string, int>> current;  // series -> player -> rating
    for (int row = 0; row < PQntuples(locked.get()); ++row)
      current[PQgetvalue(locked.get(), row, 1)][PQgetvalue(locked.get(), row, 0)] =
          static_cast<int>(to_int(locked.get(), row, 2));
    if (static_cast<std::size_t>(PQntuples(locked.get())) != first_at.size())
      throw std::runtime_error("database: the batch's rating rows could not all be locked");

    // A match whose history is there already was committed by an earlier try whose answer
    // never arrived (the connection broke while COMMIT was under way): its changes are the ones
    // kept, and it is not rated again.
    std::vector<std::string> m_room, m_at, m_series;
    for (const auto& m : matches) {
      m_room.push_back(m.room_id);
      m_at.push_back(m.at);
      m_series.push_back(m.series);
    }
    auto kept = commit_.run(
        "SELECT room_id, at, series, player_id, rating_before, rating_after FROM rating_history"
        " WHERE (room_id, at, series) IN (SELECT * FROM unnest($1::text[], $2::text[], $3::text[])) ORDER BY id",
        {{text_array(m_room)}, {text_array(m_at)}, {text_array(m_series)}});
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<RatingChange>> committed;
    for (int row = 0; row < PQntuples(kept.get()); ++row)
      committed[{PQgetvalue(kept.get(), row, 0), PQgetvalue(kept.get(), row, 1), PQgetvalue(kept.get(), row, 2)}]
          .push_back({PQgetvalue(kept.get(), row, 3), static_cast<int>(to_int(kept.get(), row, 4)),
                      static_cast<int>(to_int(kept.get(), row, 5))});
    std::vector<RatedMatch> to_rate;
    for (const auto& m : matches)
      if (!committed.count({m.room_id, m.at, m.series})) to_rate.push_back(m);
    auto rated = rate_batch(to_rate, current);
    std::vector<std::vector<RatingChange>> changes;
    std::vector<bool> fresh;
    for (std::size_t i = 0, next = 0; i < matches.size(); ++i) {
      auto it = committed.find({matches[i].room_id, matches[i].at, matches[i].series});
      fresh.push_back(it == committed.end());
      changes.push_back(fresh.back() ? std::move(rated[next++]) : it->second);
    }

    struct Update {
      int rating = 0, matches = 0;
      std::string at;
    };
    std::map<std::pair<std::string, std::string>, Update> updates;
    std::vector<std::string> h_room, h_player, h_series, h_at;
    std::vector<int> h_before, h_after;
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (!fresh[i]) continue;
      const RatedMatch& m = matches[i];
      for (const auto& c : changes[i]) {
        if (!first_at.count({c.player_id, m.series}))
          throw std::runtime_error("a rating change names a player who is not rated in its match");
        auto& u = updates[{c.player_id, m.series}];
        u.rating = c.after;
        u.matches += 1;
        u.at = m.at;
        h_room.push_back(m.room_id);
        h_player.push_back(c.player_id);
        h_series.push_back(m.series);
        h_before.push_back(c.before);
        h_after.push_back(c.after);
        h_at.push_back(m.at);
      }
    }
    if (!updates.empty()) {
      std::vector<std::string> u_player, u_series, u_at;
      std::vector<int> u_rating, u_matches;
      for (const auto& [key, u] : updates) {
        u_player.push_back(key.first);
        u_series.push_back(key.second);
        u_rating.push_back(u.rating);
        u_matches.push_back(u.matches);
        u_at.push_back(u.at);
      }
      commit_.run(
          "UPDATE ratings AS r SET rating = u.rating, matches = r.matches + u.n, updated_at = u.at"
          " FROM unnest($1::text[], $2::text[], $3::int[], $4::int[], $5::text[]) AS u(player_id, series, rating, n, at)"
          " WHERE r.player_id = u.player_id AND r.series = u.series",
          {{text_array(u_player)}, {text_array(u_series)}, {int_array(u_rating)}, {int_array(u_matches)},
           {text_array(u_at)}});
      commit_.run(
          "INSERT INTO rating_history (room_id, player_id, series, rating_before, rating_after, at)"
          " SELECT h.room_id, h.player_id, h.series, h.rating_before, h.rating_after, h.at"
          " FROM unnest($1::text[], $2::text[], $3::text[], $4::int[], $5::int[], $6::text[])"
          " WITH ORDINALITY AS h(room_id, player_id, series, rating_before, rating_after, at, n) ORDER BY h.n",
          {{text_array(h_room)}, {text_array(h_player)}, {text_array(h_series)}, {int_array(h_before)},
           {int_array(h_after)}, {text_array(h_at)}});
    }
    commit_.run("COMMIT");
    return changes;
  }

  // A short, random wait before a batch runs again, so that two servers that ran into each
  // other do not meet again at once.
  static void back_off(int attempt) {
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> ms(1, 10 * attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
  }

  Redactor redact_;
  Connection loop_;    // the event loop's: feedback, ratings read, bindings
  Connection commit_;  // the rating committer's thread
};

}  // namespace

std::unique_ptr<Store> open_postgres_store(const std::string& conninfo) {
  return std::make_unique<PostgresStore>(conninfo);
}

}  // namespace corvana::arena
