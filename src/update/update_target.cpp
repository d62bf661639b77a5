/*
 * Works out which platform a check asks about and fills it into an endpoint's URL template. The
 * operating system and processor are chosen by the preprocessor at build time and serve as
 * defaults for resolve, whose result feeds both endpoint_url and the manifest lookup.
 */
#include "update/update_target.hpp"

#include <array>
#include <utility>

namespace corvana_arena_client_lib::update_target {

namespace {

// The search resumes behind the inserted text, so a value that contains `from` cannot loop for
// ever. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// "{{name}}" and its percent-encoded spellings.
void substitute(std::string& text, std::string_view name, std::string_view value) {
  const std::string plain = "{{" + std::string(name) + "}}";
  const std::array<std::pair<std::string, std::string>, 2> encoded = {{{"%7B%7B", "%7D%7D"}, {"%7b%7b", "%7d%7d"}}};
  replace_all(text, plain, value);
  for (const auto& [open, close] : encoded) replace_all(text, open + std::string(name) + close, value);
}

}  // namespace

std::string_view built_os() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::string_view built_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// A custom target replaces the platform key but not the processor: "beta" on x86_64 gives target
// "beta", arch "x86_64" and key "beta", where the default key would be "linux-x86_64".
Target resolve(const std::optional<std::string>& custom_target, std::string_view os, std::string_view arch) {
  Target target;
  target.arch = std::string(arch);
  if (custom_target) {
    target.target = *custom_target;
    target.platform_key = *custom_target;
  } else {
    target.target = std::string(os);
    target.platform_key = std::string(os) + "-" + std::string(arch);
  }
  return target;
}

// For example "/{{target}}/{{arch}}/{{current_version}}" becomes "/linux/x86_64/1.0.0".
std::string endpoint_url(std::string_view templ, const Target& target, std::string_view current_version) {
  std::string url(templ);
  substitute(url, "current_version", current_version);
  substitute(url, "target", target.target);
  substitute(url, "arch", target.arch);
  return url;
}

}  // namespace corvana_arena_client_lib::update_target
