#include "store.hpp"

#include <sqlite3.h>

#include <iostream>
#include <stdexcept>

namespace corvana::arena {
namespace {
void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

int step(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  return rc;
}

// A statement of its own, finalized at the end of the scope.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt& text(int i, const std::string& v) {
    bind_text(s, i, v);
    return *this;
  }
  int step(sqlite3* db) { return arena::step(db, s); }
};

// A kept statement in use: reset and unbound at the end of the scope, ready for the next.
struct Use {
  sqlite3_stmt* s;
  explicit Use(sqlite3_stmt* stmt) : s(stmt) {}
  ~Use() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};
}  // namespace

Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 2000);
  exec("PRAGMA journal_mode=WAL");
  // Commits run on the event loop; in WAL mode NORMAL keeps the file consistent and saves
  // an fsync per rated match (a power cut may lose the last few ratings, never corrupt them).
  exec("PRAGMA synchronous=NORMAL");
  exec(
      "CREATE TABLE IF NOT EXISTS feedback ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, category TEXT NOT NULL,"
      " title TEXT NOT NULL, body_json TEXT NOT NULL, client_json TEXT NOT NULL, remote TEXT NOT NULL)");
  exec(
      "CREATE TABLE IF NOT EXISTS ratings ("
      " player_id TEXT NOT NULL, series TEXT NOT NULL, rating INTEGER NOT NULL, matches INTEGER NOT NULL,"
      " updated_at TEXT NOT NULL, PRIMARY KEY (player_id, series))");
  exec(
      "CREATE TABLE IF NOT EXISTS rating_history ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, room_id TEXT NOT NULL, player_id TEXT NOT NULL, series TEXT NOT NULL,"
      " rating_before INTEGER NOT NULL, rating_after INTEGER NOT NULL, at TEXT NOT NULL)");
  // A player id and the Ed25519 public key (32 bytes) that proved it first.
  exec(
      "CREATE TABLE IF NOT EXISTS identity_bindings ("
      " player_id TEXT PRIMARY KEY NOT NULL, public_key BLOB NOT NULL, bound_at TEXT NOT NULL)");
}

Store::~Store() {
  flush();
  for (sqlite3_stmt* s : {rating_stmt_, upsert_stmt_, history_stmt_, bound_stmt_, bind_stmt_}) sqlite3_finalize(s);
  sqlite3_close(db_);
}

sqlite3_stmt* Store::prepared(sqlite3_stmt*& slot, const char* sql) {
  if (!slot && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
    sqlite3_finalize(slot);
    slot = nullptr;
    throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
  }
  return slot;
}

void Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

long long Store::add_feedback(const std::string& received_at, const std::string& category, const std::string& title,
                              const std::string& body_json, const std::string& client_json,
                              const std::string& remote) {
  std::lock_guard lock(mutex_);
  Stmt st(db_,
          "INSERT INTO feedback (received_at, category, title, body_json, client_json, remote)"
          " VALUES (?, ?, ?, ?, ?, ?)");
  st.text(1, received_at).text(2, category).text(3, title).text(4, body_json).text(5, client_json).text(6, remote);
  st.step(db_);
  return sqlite3_last_insert_rowid(db_);
}

long long Store::feedback_count() {
  std::lock_guard lock(mutex_);
  Stmt st(db_, "SELECT COUNT(*) FROM feedback");
  st.step(db_);
  return sqlite3_column_int64(st.s, 0);
}

int Store::rating(const std::string& player_id, const std::string& series) {
  std::lock_guard lock(mutex_);
  if (auto it = queued_rating_.find({player_id, series}); it != queued_rating_.end()) return it->second;
  Use st(prepared(rating_stmt_, "SELECT rating FROM ratings WHERE player_id = ? AND series = ?"));
  bind_text(st.s, 1, player_id);
  bind_text(st.s, 2, series);
  if (step(db_, st.s) == SQLITE_ROW) return sqlite3_column_int(st.s, 0);
  return kInitialRating;
}

void Store::queue_ratings(const std::string& series, const std::string& room_id, const std::string& at,
                          const std::vector<RatingChange>& changes) {
  std::lock_guard lock(mutex_);
  queued_.push_back({series, room_id, at, changes});
  for (const auto& c : changes) queued_rating_[{c.player_id, series}] = c.after;
}

std::size_t Store::queued_matches() {
  std::lock_guard lock(mutex_);
  return queued_.size();
}

std::optional<std::string> Store::bound_key(const std::string& player_id) {
  std::lock_guard lock(mutex_);
  Use st(prepared(bound_stmt_, "SELECT public_key FROM identity_bindings WHERE player_id = ?"));
  bind_text(st.s, 1, player_id);
  if (step(db_, st.s) != SQLITE_ROW) return std::nullopt;
  const void* blob = sqlite3_column_blob(st.s, 0);
  return std::string(static_cast<const char*>(blob), static_cast<std::size_t>(sqlite3_column_bytes(st.s, 0)));
}

std::string Store::bind_key(const std::string& player_id, const std::string& public_key, const std::string& bound_at) {
  {
    std::lock_guard lock(mutex_);
    // One statement outside any transaction: committed when it is done.
    Use st(prepared(bind_stmt_,
                    "INSERT INTO identity_bindings (player_id, public_key, bound_at) VALUES (?, ?, ?)"
                    " ON CONFLICT(player_id) DO NOTHING"));
    bind_text(st.s, 1, player_id);
    sqlite3_bind_blob(st.s, 2, public_key.data(), static_cast<int>(public_key.size()), SQLITE_TRANSIENT);
    bind_text(st.s, 3, bound_at);
    step(db_, st.s);
  }
  auto now_bound = bound_key(player_id);
  if (!now_bound) throw std::runtime_error("the binding of a player id was not kept");
  return *now_bound;
}

bool Store::flush() {
  std::lock_guard lock(mutex_);
  if (queued_.empty()) return true;
  try {
    write_matches(queued_);
  } catch (const std::exception& e) {
    // Said once per outage; the changes wait in memory for the next flush.
    if (!flush_failing_) std::cerr << "arena: ratings not written yet: " << e.what() << "\n";
    flush_failing_ = true;
    return false;
  }
  if (flush_failing_) std::cerr << "arena: ratings written again\n";
  flush_failing_ = false;
  ++commits_;
  committed_matches_ += queued_.size();
  queued_.clear();
  queued_rating_.clear();
  return true;
}

void Store::write_matches(const std::vector<QueuedMatch>& matches) {
  auto* upsert = prepared(upsert_stmt_,
                          "INSERT INTO ratings (player_id, series, rating, matches, updated_at) VALUES (?, ?, ?, 1, ?)"
                          " ON CONFLICT(player_id, series) DO UPDATE SET rating = excluded.rating,"
                          " matches = matches + 1, updated_at = excluded.updated_at");
  auto* hist = prepared(history_stmt_,
                        "INSERT INTO rating_history (room_id, player_id, series, rating_before, rating_after, at)"
                        " VALUES (?, ?, ?, ?, ?, ?)");
  exec("BEGIN IMMEDIATE");
  try {
    for (const auto& m : matches)
      for (const auto& c : m.changes) {
        {
          Use up(upsert);
          bind_text(up.s, 1, c.player_id);
          bind_text(up.s, 2, m.series);
          sqlite3_bind_int64(up.s, 3, c.after);
          bind_text(up.s, 4, m.at);
          step(db_, up.s);
        }
        Use h(hist);
        bind_text(h.s, 1, m.room_id);
        bind_text(h.s, 2, c.player_id);
        bind_text(h.s, 3, m.series);
        sqlite3_bind_int64(h.s, 4, c.before);
        sqlite3_bind_int64(h.s, 5, c.after);
        bind_text(h.s, 6, m.at);
        step(db_, h.s);
      }
    exec("COMMIT");
  } catch (...) {
    char* err = nullptr;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, &err);
    sqlite3_free(err);
    throw;
  }
}

}  // namespace corvana::arena
