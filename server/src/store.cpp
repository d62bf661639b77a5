#include "store.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace corvana::arena {
namespace {
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt& text(int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& integer(int i, long long v) {
    sqlite3_bind_int64(s, i, v);
    return *this;
  }
  int step(sqlite3* db) {
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    return rc;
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
}

Store::~Store() { sqlite3_close(db_); }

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
  Stmt st(db_, "SELECT rating FROM ratings WHERE player_id = ? AND series = ?");
  st.text(1, player_id).text(2, series);
  if (st.step(db_) == SQLITE_ROW) return sqlite3_column_int(st.s, 0);
  return kInitialRating;
}

void Store::save_ratings(const std::string& series, const std::string& room_id, const std::string& at,
                         const std::vector<RatingChange>& changes) {
  std::lock_guard lock(mutex_);
  exec("BEGIN IMMEDIATE");
  try {
    for (const auto& c : changes) {
      Stmt up(db_,
              "INSERT INTO ratings (player_id, series, rating, matches, updated_at) VALUES (?, ?, ?, 1, ?)"
              " ON CONFLICT(player_id, series) DO UPDATE SET rating = excluded.rating,"
              " matches = matches + 1, updated_at = excluded.updated_at");
      up.text(1, c.player_id).text(2, series).integer(3, c.after).text(4, at);
      up.step(db_);
      Stmt hist(db_,
                "INSERT INTO rating_history (room_id, player_id, series, rating_before, rating_after, at)"
                " VALUES (?, ?, ?, ?, ?, ?)");
      hist.text(1, room_id).text(2, c.player_id).text(3, series).integer(4, c.before).integer(5, c.after).text(6, at);
      hist.step(db_);
    }
    exec("COMMIT");
  } catch (...) {
    exec("ROLLBACK");
    throw;
  }
}

}  // namespace corvana::arena
