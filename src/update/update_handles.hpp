#pragma once

// The updates a check has found, by resource id ("rid"), until the UI closes them. Ids are never
// reused, so a stale id stays unknown.

#include <atomic>
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/http_fetch.hpp"

namespace corvana_arena_client_lib {

struct PendingUpdate {
  // Fixed when the check finds the update.
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  boost::json::object raw_json;
  std::string platform_key;  // the manifest's entry the package came from
  std::string url;
  std::string signature;
  http::Headers headers;  // the check's headers, sent with the download too

  std::atomic<bool> closed{false};

  // Guarded by mutex.
  std::mutex mutex;
  bool busy = false;                                         // a download or an install is running
  std::shared_ptr<const std::vector<std::uint8_t>> package;  // downloaded and verified
};

class UpdateHandles {
 public:
  std::uint64_t add(std::shared_ptr<PendingUpdate> update) {
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_rid_++;
    updates_.emplace(rid, std::move(update));
    return rid;
  }

  std::shared_ptr<PendingUpdate> find(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    const auto it = updates_.find(rid);
    return it == updates_.end() ? nullptr : it->second;
  }

  // The removed update, or null when the id is unknown.
  std::shared_ptr<PendingUpdate> remove(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    const auto it = updates_.find(rid);
    if (it == updates_.end()) return nullptr;
    auto update = std::move(it->second);
    updates_.erase(it);
    return update;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<PendingUpdate>> updates_;
};

}  // namespace corvana_arena_client_lib
