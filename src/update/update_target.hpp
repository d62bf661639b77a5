#pragma once

// Which package an update check asks for, and the endpoint URL built for it.
//
// The default target is the operating system ("linux") and the manifest's platform key is
// "{target}-{arch}" (e.g. "linux-x86_64"). A custom target from the caller is used as is, both in
// the URL and as the platform key. Endpoint URLs may contain {{target}}, {{arch}} and
// {{current_version}} (also in their percent-encoded form %7B%7B...%7D%7D).

#include <optional>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib::update_target {

// The operating system and processor this program was built for: "linux", "x86_64" / "aarch64" / ...
std::string_view built_os();
std::string_view built_arch();

struct Target {
  std::string target;        // what {{target}} becomes
  std::string arch;          // what {{arch}} becomes
  std::string platform_key;  // the key looked up in the manifest's "platforms"
};

Target resolve(const std::optional<std::string>& custom_target, std::string_view os = built_os(),
               std::string_view arch = built_arch());

std::string endpoint_url(std::string_view templ, const Target& target, std::string_view current_version);

}  // namespace corvana_arena_client_lib::update_target
