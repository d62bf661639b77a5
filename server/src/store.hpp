#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvana::arena {

struct Config;

struct RatingChange {
  std::string player_id;
  int before = 0;
  int after = 0;
};

// One finished match whose ratings change. The changes are worked out inside the store's
// transaction, from the ratings the store holds at that moment, so two servers rating the
// same player at once each start from the other's committed result.
struct RatedMatch {
  std::string series;   // e.g. "ARENA_SP"
  std::string room_id;
  std::string at;       // when the match ended, ISO 8601
  std::vector<std::string> players;  // the rated players
  // The match's changes given each rated player's current rating (every one of `players`
  // is in `before`). Pure: it may run more than once when a transaction is retried.
  std::function<std::vector<RatingChange>(const std::map<std::string, int>& before)> rate;
};

// The server's durable data: feedback reports, ratings and their history, and the keys player
// ids are bound to. Two kinds: a SQLite file (the default) and a PostgreSQL database that
// several servers share.
//
// Threads: commit_matches() runs on the rating committer's thread, everything else on the
// event loop; an implementation keeps the two apart (a connection each), so a long commit
// never holds a join's lookup. All SQL is parameterised.
class Store {
 public:
  static constexpr int kInitialRating = 1500;

  virtual ~Store() = default;

  virtual long long add_feedback(const std::string& received_at, const std::string& category,
                                 const std::string& title, const std::string& body_json,
                                 const std::string& client_json, const std::string& remote) = 0;
  virtual long long feedback_count() = 0;

  // The committed rating of a player in a series; kInitialRating when it has none.
  virtual int rating(const std::string& player_id, const std::string& series) = 0;

  // Rates the matches in order in one transaction, each from the ratings the ones before it
  // left, and writes the new ratings (one more match each) and one history row per change.
  // Returns each match's changes once they are committed. Throws std::runtime_error when
  // they could not be committed; nothing of the batch is kept then.
  virtual std::vector<std::vector<RatingChange>> commit_matches(const std::vector<RatedMatch>& matches) = 0;

  // The public key (its raw bytes) a player id is bound to, or nullopt while it is unbound.
  // Throws std::runtime_error when the store cannot be read.
  virtual std::optional<std::string> bound_key(const std::string& player_id) = 0;
  // Binds an unbound player id to this key, committed before it returns; an id bound already
  // keeps its key. Returns the key the id is bound to now. Throws std::runtime_error when the
  // binding cannot be written.
  virtual std::string bind_key(const std::string& player_id, const std::string& public_key,
                               const std::string& bound_at) = 0;
};

// Works out a batch's changes from the ratings the batch's players hold when it starts
// (`current`, which it updates as it goes). Shared by every kind of store.
std::vector<std::vector<RatingChange>> rate_batch(const std::vector<RatedMatch>& matches,
                                                  std::map<std::string, std::map<std::string, int>>& current);

// The SQLite store in this file. Throws std::runtime_error when it cannot be opened.
std::unique_ptr<Store> open_sqlite_store(const std::string& path);
// The PostgreSQL store at this connection string (libpq's key=value form or a postgresql://
// address), its tables created when missing. Throws std::runtime_error when it cannot be
// reached; the message never holds the connection string, which may carry a password.
std::unique_ptr<Store> open_postgres_store(const std::string& conninfo);
// The store a server's configuration names: PostgreSQL when it names a database, else the
// SQLite file in its data folder.
std::unique_ptr<Store> open_store(const Config& config);

}  // namespace corvana::arena
