#include "shell/win32/app_resources.hpp"

#include <algorithm>
#include <optional>

namespace corvana_arena_client_lib {

namespace {

constexpr std::string_view kPrefix = "app://localhost";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request's path, percent-decoded; nullopt when it is not a plain path below the root: an
// escape that does not decode, a NUL, a backslash or a "." or ".." segment (also when encoded).
std::optional<std::string> plain_path(std::string_view path) {
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return std::nullopt;
      const int high = hex_digit(path[i + 1]);
      const int low = hex_digit(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded.push_back(c);
  }
  if (decoded.empty()) decoded = "/";
  if (decoded.front() != '/') return std::nullopt;
  std::size_t start = 1;
  while (start <= decoded.size()) {
    const std::size_t end = std::min(decoded.find('/', start), decoded.size());
    const std::string_view segment = std::string_view(decoded).substr(start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return decoded;
}

AppResponse not_found() { return {}; }

}  // namespace

std::string AppResponse::headers() const {
  std::string text;
  if (!content_type.empty()) text += "Content-Type: " + content_type + "\r\n";
  // The UI is built into the program: a newer program brings newer files under the same names.
  text += "Cache-Control: no-cache\r\n";
  return text;
}

AppResponse answer_app_request(const AssetTable& assets, std::string_view uri, std::string_view method) {
  if (uri.size() < kPrefix.size() || uri.substr(0, kPrefix.size()) != kPrefix) return not_found();
  std::string_view rest = uri.substr(kPrefix.size());
  // Only the host itself: "app://localhost.example/" or "app://localhost:1/" is not the app.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return not_found();
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (method != "GET" && method != "HEAD") {
    AppResponse refused;
    refused.status = 405;
    refused.reason = "Method Not Allowed";
    return refused;
  }
  const auto path = plain_path(rest);
  if (!path) return not_found();
  auto asset = serve_asset(assets, *path);
  if (!asset) return not_found();
  AppResponse response;
  response.status = 200;
  response.reason = "OK";
  response.content_type = std::move(asset->content_type);
  if (method == "GET") response.body = std::move(asset->body);
  return response;
}

}  // namespace corvana_arena_client_lib
