/*
 * Turns the JSON text embedded in the program into one AppConfig on first use and hands out that
 * same object afterwards. The parser treats each field it reads as required, so a missing key or a
 * wrong type becomes an exception, which the accessor answers by ending the process.
 */
#include "app_config.hpp"

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvana_arena_client_lib {

extern const std::string_view kAppConfigText;

namespace {
AppConfig parse(std::string_view text) {
  namespace json = boost::json;
  // Held by value: the parsed document is a temporary, and window and updater below are references
  // into root.
  const json::object root = json::parse(text).as_object();
  AppConfig config;
  config.product_name = root.at("productName").as_string();
  config.version = root.at("version").as_string();
  config.identifier = root.at("identifier").as_string();
  const auto& window = root.at("app").at("windows").as_array().at(0).as_object();
  config.window.label = window.at("label").as_string();
  config.window.title = window.at("title").as_string();
  config.window.url = window.at("url").as_string();
  // Read as double so that 1280 and 1280.0 are both accepted; a fraction is cut off, 1280.7
  // becoming 1280.
  config.window.width = static_cast<int>(window.at("width").to_number<double>());
  config.window.height = static_cast<int>(window.at("height").to_number<double>());
  const auto& updater = root.at("plugins").at("updater").as_object();
  for (const auto& endpoint : updater.at("endpoints").as_array()) config.updater.endpoints.emplace_back(endpoint.as_string());
  config.updater.pubkey = updater.at("pubkey").as_string();
  config.updater.install_mode = updater.at("windows").at("installMode").as_string();
  return config;
}
}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = [] {
    try {
      return parse(kAppConfigText);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "embedded application configuration is invalid: %s\n", e.what());
      std::abort();
    }
  }();
  return config;
}

}  // namespace corvana_arena_client_lib
