#pragma once

// One update check: the endpoints are asked in order until one answers with a manifest; its version
// is compared with the current one and, when newer, the package for the target is picked.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/http_fetch.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"
#include "update/update_target.hpp"

namespace corvana_arena_client_lib::update_check {

class CheckError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CheckRequest {
  std::vector<std::string> endpoints;
  std::string current_version;
  update_target::Target target;
  http::Headers headers;
  std::chrono::milliseconds timeout{30'000};  // for the whole check, every endpoint included
  std::string user_agent = "CorvanaDadir-Updater";
  std::function<bool()> cancelled;
};

struct AvailableUpdate {
  update_manifest::Manifest manifest;
  update_manifest::Package package;
};

// nullopt when no endpoint offers a newer version. Throws CheckError with a readable reason.
std::optional<AvailableUpdate> check(const CheckRequest& request);

}  // namespace corvana_arena_client_lib::update_check
