#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace corvana::arena {

struct RatingChange {
  std::string player_id;
  int before = 0;
  int after = 0;
};

// The server's durable data: feedback reports and ratings. All SQL is parameterised.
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

  int rating(const std::string& player_id, const std::string& series);
  // Stores every player's new rating of one match in one transaction.
  void save_ratings(const std::string& series, const std::string& room_id, const std::string& at,
                    const std::vector<RatingChange>& changes);

 private:
  void exec(const char* sql);
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace corvana::arena
