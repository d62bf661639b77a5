#include "shell/launch_options.hpp"

#include <cctype>

namespace corvana_arena_client_lib {

namespace {

std::string camel_case(const std::string& option) {
  std::string out;
  bool upper = false;
  for (char c : option) {
    if (c == '-' || c == '_') {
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
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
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
    } else {
      if (!options.query.empty()) options.query += '&';
      options.query += percent_encode(camel_case(name)) + '=' + percent_encode(value.value_or("1"));
    }
  }
  return options;
}

}  // namespace corvana_arena_client_lib
