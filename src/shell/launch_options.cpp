/*
 * Turns command-line arguments into the shell's own settings plus a query string for the UI.
 * Options the parser recognises fill fields of the result, the rest are renamed to camel case,
 * percent-encoded and appended to the query. The default update target is added in a separate
 * step, which has to run after parsing because it looks at the finished query.
 */
#include "shell/launch_options.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace corvana_arena_client_lib {

namespace {

std::string camel_case(const std::string& option) {
  std::string out;
  bool upper = false;
  for (char c : option) {
    if (c == '-' || c == '_') {
      // A leading separator capitalises nothing, and repeated ones act as one: "-debug--ui" gives
      // "debugUi".
      upper = !out.empty();
      continue;
    }
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

}  // namespace

std::string percent_encode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so "é" in UTF-8 becomes "%C3%A9". The unsigned type keeps both kHex indexes
  // within 0 to 15.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 3 || arg.rfind("--", 0) != 0) continue;
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Splits at the first "=" only: "--a=b=c" has the value "b=c", and "--a=" has an empty value
    // rather than the switch's "1".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
      // Advancing i consumes the value so it is not examined again. A single dash does not mark an
      // option, so "--offset -5" takes "-5".
      value = args[++i];
    }
    if (name == "automation") {
      options.automation = true;
    } else if (name == "screenshot" && value) {
      options.screenshot = *value;
    } else if (name == "dev-url" && value) {
      options.dev_url = *value;
    } else if (name == "chart-master" && value) {
      options.chart_master = *value;
    } else if (name == "update-endpoint" && value) {
      options.update_endpoint = *value;
    } else if (name == "update-pubkey" && value) {
      options.update_pubkey = *value;
    } else if (name == "update-install-path" && value) {
      options.update_install_path = *value;
    } else {
      if (!options.query.empty()) options.query += '&';
      options.query += percent_encode(camel_case(name)) + '=' + percent_encode(value.value_or("1"));
    }
  }
  return options;
}

void add_default_update_target(LaunchOptions& options, const std::string& platform_key) {
  static constexpr std::string_view kName = "updateTarget=";
  std::vector<std::string_view> kept;
  bool named = false;
  // The kept pairs are views into options.query, so that string must stay untouched until the
  // rebuilt one replaces it at the end.
  const std::string_view query = options.query;
  for (std::size_t start = 0; start < query.size();) {
    // For the last pair find gives npos, which min turns into the query's size; start then passes
    // the end and the loop stops.
    const auto end = std::min(query.find('&', start), query.size());
    const auto pair = query.substr(start, end - start);
    start = end + 1;
    // A blank value counts as absent in the UI, and the first one would hide the default.
    if (pair.rfind(kName, 0) == 0 && pair.size() == kName.size()) continue;
    if (pair.rfind(kName, 0) == 0) named = true;
    kept.push_back(pair);
  }
  std::string rebuilt;
  for (const auto pair : kept) {
    if (!rebuilt.empty()) rebuilt += '&';
    rebuilt += pair;
  }
  if (!named) {
    if (!rebuilt.empty()) rebuilt += '&';
    rebuilt += std::string(kName) + percent_encode(platform_key);
  }
  options.query = std::move(rebuilt);
}

}  // namespace corvana_arena_client_lib
