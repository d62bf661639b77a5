/*
 * Keeps feedback, ratings and key bindings in one SQLite file through two connections, one for
 * rating commits and one for everything else. Public methods lock their connection's mutex, fetch
 * a kept statement, bind, step and copy results out before the statement is reset. A rating batch
 * reads the stored ratings, passes them through rate_batch, which does no SQL, and writes the
 * results inside the same transaction. SQLite failures during this work surface as
 * std::runtime_error.
 */
#include "store.hpp"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>


namespace corvana::arena {
namespace {
// Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite take its own copy, so v may die
// before the statement runs.
void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Returns SQLITE_ROW when a row can be read and SQLITE_DONE when the statement has finished; any
// other code throws. The message belongs to the connection's latest call, so it is read at once.
int step(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  return rc;
}

// A kept statement in use: reset and unbound at the end of the scope, ready for the next.
struct Use {
  sqlite3_stmt* s;
  explicit Use(sqlite3_stmt* stmt) : s(stmt) {}
  ~Use() {
    // Resetting also ends a SELECT that stopped at its first row, which would otherwise hold its
    // read snapshot open. It leaves the bound values in place, hence the second call.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};
// One connection to the file and the statements it keeps prepared. Each connection is used
// by one thread at a time (its mutex): the committer's for rating commits, the event loop's
// for the rest. In WAL mode the loop's reads go on while a commit is being written.
class Connection {
 public:
  explicit Connection(const std::string& path) {
    // NOMUTEX turns off SQLite's own locking of the connection, so callers must hold `mutex`
    // whenever they use it.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
      // A failed open can still leave a handle to close; the message is copied first because it
      // lives in that handle.
      sqlite3_close(db);
      throw std::runtime_error("cannot open database " + path + ": " + msg);
    }
    // Waits up to 2000 ms for a lock held elsewhere, such as by the other connection, before a
    // statement fails as busy.
    sqlite3_busy_timeout(db, 2000);
  }
  ~Connection() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto& [sql, s] : kept_) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + msg);
    }
  }
  // The statement of this SQL, prepared on first use and kept.
  sqlite3_stmt* prepared(const char* sql) {
    // A failed prepare leaves the slot null, so the next call with this SQL tries again.
    auto& slot = kept_[sql];
    if (!slot && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
      sqlite3_finalize(slot);
      slot = nullptr;
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
    return slot;
  }

  sqlite3* db = nullptr;
  std::mutex mutex;

 private:
  // Callers must pass literals, not temporary buffers: a reused address would return the statement
  // of other SQL.
  std::map<const char*, sqlite3_stmt*> kept_;  // keyed by the SQL literal's address
};

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const std::string& path) : loop_(path), committer_(path) {
    loop_.exec("PRAGMA journal_mode=WAL");
    // WAL with NORMAL keeps the file consistent and saves an fsync per commit: a power cut may
    // lose the last commits, never corrupt them.
    for (Connection* c : {&loop_, &committer_}) c->exec("PRAGMA synchronous=NORMAL");
    loop_.exec(
        "CREATE TABLE IF NOT EXISTS feedback ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, category TEXT NOT NULL,"
        " title TEXT NOT NULL, body_json TEXT NOT NULL, client_json TEXT NOT NULL, remote TEXT NOT NULL)");
    // The upsert in commit_matches names this primary key as its conflict target, so the two must
    // change together.
    loop_.exec(
        "CREATE TABLE IF NOT EXISTS ratings ("
        " player_id TEXT NOT NULL, series TEXT NOT NULL, rating INTEGER NOT NULL, matches INTEGER NOT NULL,"
        " updated_at TEXT NOT NULL, PRIMARY KEY (player_id, series))");
    loop_.exec(
        "CREATE TABLE IF NOT EXISTS rating_history ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, room_id TEXT NOT NULL, player_id TEXT NOT NULL,"
        " series TEXT NOT NULL, rating_before INTEGER NOT NULL, rating_after INTEGER NOT NULL, at TEXT NOT NULL)");
    // A player id and the Ed25519 public key (32 bytes) that proved it first.
    loop_.exec(
        "CREATE TABLE IF NOT EXISTS identity_bindings ("
        " player_id TEXT PRIMARY KEY NOT NULL, public_key BLOB NOT NULL, bound_at TEXT NOT NULL)");
  }

  long long add_feedback(const std::string& received_at, const std::string& category, const std::string& title,
                         const std::string& body_json, const std::string& client_json,
                         const std::string& remote) override {
    std::lock_guard lock(loop_.mutex);
    Use st(loop_.prepared(
        "INSERT INTO feedback (received_at, category, title, body_json, client_json, remote)"
        " VALUES (?, ?, ?, ?, ?, ?)"));
    // The list below must follow the column order of the INSERT, since i numbers the parameters
    // from 1 to 6.
    int i = 0;
    for (const auto* v : {&received_at, &category, &title, &body_json, &client_json, &remote})
      bind_text(st.s, ++i, *v);
    step(loop_.db, st.s);
    // Read while the lock is still held, so no other insert on this connection can replace the id.
    return sqlite3_last_insert_rowid(loop_.db);
  }

  long long feedback_count() override {
    std::lock_guard lock(loop_.mutex);
    Use st(loop_.prepared("SELECT COUNT(*) FROM feedback"));
    step(loop_.db, st.s);
    return sqlite3_column_int64(st.s, 0);
  }

  int rating(const std::string& player_id, const std::string& series) override {
    std::lock_guard lock(loop_.mutex);
    return stored_rating(loop_, player_id, series);
  }

  std::vector<std::vector<RatingChange>> commit_matches(const std::vector<RatedMatch>& matches) override {
    std::lock_guard lock(committer_.mutex);
    Connection& c = committer_;
    // IMMEDIATE: the write lock is taken before the ratings are read, so no other writer of
    // the file can change them between the read and the write.
    c.exec("BEGIN IMMEDIATE");
    // BEGIN stands outside the try, so a transaction that never started is not rolled back.
    try {
      // Series, then player id, to rating. A player in several matches of a series is read from
      // the table once; rate_batch carries the later values.
      std::map<std::string, std::map<std::string, int>> current;
      for (const auto& m : matches)
        for (const auto& id : m.players)
          if (!current[m.series].contains(id)) current[m.series][id] = stored_rating(c, id, m.series);
      auto changes = rate_batch(matches, current);
      // A first match inserts the row with matches = 1; each later change adds one. Two changes
      // for a new player, 1500 to 1516 and then 1516 to 1508, leave rating 1508 and matches 2, so
      // changes must be written in order.
      auto* upsert = c.prepared(
          "INSERT INTO ratings (player_id, series, rating, matches, updated_at) VALUES (?, ?, ?, 1, ?)"
          " ON CONFLICT(player_id, series) DO UPDATE SET rating = excluded.rating,"
          " matches = matches + 1, updated_at = excluded.updated_at");
      auto* hist = c.prepared(
          "INSERT INTO rating_history (room_id, player_id, series, rating_before, rating_after, at)"
          " VALUES (?, ?, ?, ?, ?, ?)");
      for (std::size_t i = 0; i < matches.size(); ++i) {
        const RatedMatch& m = matches[i];
        for (const auto& ch : changes[i]) {
          {
            // The inner scope resets the upsert before the history row is written; a stepped
            // statement must be reset before it can be bound again.
            Use up(upsert);
            bind_text(up.s, 1, ch.player_id);
            bind_text(up.s, 2, m.series);
            sqlite3_bind_int64(up.s, 3, ch.after);
            bind_text(up.s, 4, m.at);
            step(c.db, up.s);
          }
          Use h(hist);
          bind_text(h.s, 1, m.room_id);
          bind_text(h.s, 2, ch.player_id);
          bind_text(h.s, 3, m.series);
          sqlite3_bind_int64(h.s, 4, ch.before);
          sqlite3_bind_int64(h.s, 5, ch.after);
          bind_text(h.s, 6, m.at);
          step(c.db, h.s);
        }
      }
      c.exec("COMMIT");
      return changes;
    } catch (...) {
      // A failed COMMIT also lands here. An error from ROLLBACK itself is dropped, as SQLite may
      // have rolled back already, and the caller gets the first exception.
      char* err = nullptr;
      sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, &err);
      sqlite3_free(err);
      throw;
    }
  }

  std::optional<std::string> bound_key(const std::string& player_id) override {
    std::lock_guard lock(loop_.mutex);
    return read_bound_key(player_id);
  }

  std::string bind_key(const std::string& player_id, const std::string& public_key,
                       const std::string& bound_at) override {
    std::lock_guard lock(loop_.mutex);
    {
      // One statement outside any transaction: committed when it is done.
      Use st(loop_.prepared(
          "INSERT INTO identity_bindings (player_id, public_key, bound_at) VALUES (?, ?, ?)"
          " ON CONFLICT(player_id) DO NOTHING"));
      bind_text(st.s, 1, player_id);
      sqlite3_bind_blob(st.s, 2, public_key.data(), static_cast<int>(public_key.size()), SQLITE_TRANSIENT);
      bind_text(st.s, 3, bound_at);
      step(loop_.db, st.s);
    }
    // Reading back shows which key won: if the id already holds K1 and the call brings K2, the
    // insert does nothing and K1 is returned. Callers compare the result with their own key.
    auto now_bound = read_bound_key(player_id);
    if (!now_bound) throw std::runtime_error("the binding of a player id was not kept");
    return *now_bound;
  }

 private:
  // Takes no lock: the caller holds c's mutex, which is not recursive. On the committer's
  // connection it reads inside the open transaction.
  static int stored_rating(Connection& c, const std::string& player_id, const std::string& series) {
    Use st(c.prepared("SELECT rating FROM ratings WHERE player_id = ? AND series = ?"));
    bind_text(st.s, 1, player_id);
    bind_text(st.s, 2, series);
    if (step(c.db, st.s) == SQLITE_ROW) return sqlite3_column_int(st.s, 0);
    return kInitialRating;
  }

  // The caller must already hold loop_'s mutex, as bound_key and bind_key do.
  std::optional<std::string> read_bound_key(const std::string& player_id) {
    Use st(loop_.prepared("SELECT public_key FROM identity_bindings WHERE player_id = ?"));
    bind_text(st.s, 1, player_id);
    if (step(loop_.db, st.s) != SQLITE_ROW) return std::nullopt;
    const void* blob = sqlite3_column_blob(st.s, 0);
    // The bytes are copied here because the blob pointer is no longer valid once st resets the
    // statement.
    return std::string(static_cast<const char*>(blob), static_cast<std::size_t>(sqlite3_column_bytes(st.s, 0)));
  }

  Connection loop_;
  Connection committer_;
};

}  // namespace

// Each match sees the results of those before it: if A starts at 1500 and the first match gives
// 1516, the second is rated from 1516. Ratings in different series stay apart.
std::vector<std::vector<RatingChange>> rate_batch(const std::vector<RatedMatch>& matches,
                                                  std::map<std::string, std::map<std::string, int>>& current) {
  std::vector<std::vector<RatingChange>> out;
  out.reserve(matches.size());
  for (const auto& m : matches) {
    auto& series = current[m.series];
    std::map<std::string, int> before;
    for (const auto& id : m.players) {
      auto it = series.find(id);
      // A player missing from `current` starts at kInitialRating, so callers may leave out unrated
      // ones.
      before[id] = it != series.end() ? it->second : Store::kInitialRating;
    }
    auto changes = m.rate(before);
    for (const auto& c : changes) series[c.player_id] = c.after;
    out.push_back(std::move(changes));
  }
  return out;
}

std::unique_ptr<Store> open_sqlite_store(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace corvana::arena
