#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvana::arena {

struct RatingChange {
  std::string player_id;
  int before = 0;
  int after = 0;
};

// The server's durable data: feedback reports, ratings, and the keys player ids are bound to.
// All SQL is parameterised.
class Store {
 public:
  static constexpr int kInitialRating = 1500;

  explicit Store(const std::string& path);  // throws std::runtime_error
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  long long add_feedback(const std::string& received_at, const std::string& category, const std::string& title,
                         const std::string& body_json, const std::string& client_json, const std::string& remote);
  long long feedback_count();

  // The current rating, queued changes included.
  int rating(const std::string& player_id, const std::string& series);
  // Takes the rating changes of one finished match. They count at once for rating() and
  // reach the file with the next flush(), together with every other match queued by then:
  // one transaction per flush instead of one per match keeps the event loop free when many
  // matches end at once.
  void queue_ratings(const std::string& series, const std::string& room_id, const std::string& at,
                     const std::vector<RatingChange>& changes);
  // Writes the queued changes in one transaction. On failure they stay queued for the next
  // flush and the result is false.
  bool flush();
  std::size_t queued_matches();

  // The public key (its raw bytes) a player id is bound to, or nullopt while it is unbound.
  // Throws std::runtime_error when the store cannot be read.
  std::optional<std::string> bound_key(const std::string& player_id);
  // Binds an unbound player id to this key, committed before it returns; an id bound already
  // keeps its key. Returns the key the id is bound to now. Throws std::runtime_error when the
  // binding cannot be written.
  std::string bind_key(const std::string& player_id, const std::string& public_key, const std::string& bound_at);
  // Transactions that wrote rating changes, and the matches in them, since the store opened.
  std::uint64_t commits() const { return commits_; }
  std::uint64_t committed_matches() const { return committed_matches_; }

 private:
  struct QueuedMatch {
    std::string series, room_id, at;
    std::vector<RatingChange> changes;
  };
  void exec(const char* sql);
  void write_matches(const std::vector<QueuedMatch>& matches);
  // The statements of a finished match, prepared once: a rated match runs them on the
  // event loop, where preparing the same SQL each time cost more than running it.
  sqlite3_stmt* prepared(sqlite3_stmt*& slot, const char* sql);
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* rating_stmt_ = nullptr;
  sqlite3_stmt* upsert_stmt_ = nullptr;
  sqlite3_stmt* history_stmt_ = nullptr;
  sqlite3_stmt* bound_stmt_ = nullptr;
  sqlite3_stmt* bind_stmt_ = nullptr;
  std::vector<QueuedMatch> queued_;
  std::map<std::pair<std::string, std::string>, int> queued_rating_;  // (player, series) -> latest
  bool flush_failing_ = false;
  std::atomic<std::uint64_t> commits_{0}, committed_matches_{0};
};

}  // namespace corvana::arena
