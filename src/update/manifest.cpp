/*
 * Turns a manifest body into a checked Manifest, then picks the download address and signature for
 * one platform from it. parse() checks the version, the optional texts and the outer type of
 * `platforms`, and keeps the whole JSON object in `raw`. package_for() reads `raw` later, so a
 * broken entry is reported only when its own platform is asked for.
 */
#include "update/manifest.hpp"

namespace corvana_arena_client_lib::update_manifest {

namespace json = boost::json;

namespace {

std::optional<std::string> optional_string(const json::object& obj, std::string_view key,
                                           const std::string& where = "the manifest") {
  // A missing key and a JSON null both count as absent, but any other type throws, so a number is
  // not mistaken for a missing text. An empty string is returned as it is.
  const auto it = obj.find(key);
  if (it == obj.end() || it->value().is_null()) return std::nullopt;
  if (!it->value().is_string()) throw ManifestError("`" + std::string(key) + "` in " + where + " is not a string");
  return std::string(it->value().get_string());
}

std::string required_string(const json::object& obj, std::string_view key, const std::string& where) {
  const auto value = optional_string(obj, key, where);
  if (!value || value->empty()) throw ManifestError(where + " has no `" + std::string(key) + "`");
  return *value;
}

}  // namespace

Manifest parse(std::string_view body) {
  boost::system::error_code error;
  const json::value root = json::parse(body, error);
  if (error) throw ManifestError("the manifest is not valid JSON (" + error.message() + ")");
  if (!root.is_object()) throw ManifestError("the manifest is not a JSON object");
  Manifest manifest;
  // `root` is const and local, so this copies the object, and the manifest can outlive the parsed
  // document.
  manifest.raw = root.get_object();
  manifest.version_text = required_string(manifest.raw, "version", "the manifest");
  const auto version = semver::parse(manifest.version_text);
  if (!version) throw ManifestError("the manifest's version `" + manifest.version_text + "` is not a semantic version");
  manifest.version = *version;
  manifest.notes = optional_string(manifest.raw, "notes");
  manifest.pub_date = optional_string(manifest.raw, "pub_date");
  // An absent `platforms` is allowed, for the top-level form, but null is refused here.
  // package_for() relies on this check when it calls get_object() on the value.
  if (const auto it = manifest.raw.find("platforms"); it != manifest.raw.end() && !it->value().is_object()) {
    throw ManifestError("the manifest's `platforms` is not an object");
  }
  return manifest;
}

Package package_for(const Manifest& manifest, std::string_view platform_key) {
  const auto& raw = manifest.raw;
  const auto platforms = raw.find("platforms");
  if (platforms == raw.end() || platforms->value().is_null()) {
    // One of the two keys is enough to enter, so a manifest with `url` alone is told that it has
    // no `signature`, not that it lists no platforms.
    if (raw.contains("url") || raw.contains("signature")) {
      return {required_string(raw, "url", "the manifest"), required_string(raw, "signature", "the manifest")};
    }
    throw ManifestError("the manifest lists no platforms");
  }
  const auto& table = platforms->value().get_object();
  const auto entry = table.find(platform_key);
  if (entry == table.end()) {
    throw ManifestError("the manifest has no package for the platform `" + std::string(platform_key) + "`");
  }
  const std::string where = "the manifest's platform `" + std::string(platform_key) + "`";
  if (!entry->value().is_object()) throw ManifestError(where + " is not an object");
  const auto& package = entry->value().get_object();
  return {required_string(package, "url", where), required_string(package, "signature", where)};
}

}  // namespace corvana_arena_client_lib::update_manifest
