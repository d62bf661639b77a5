/*
 * Decides where captures are stored and turns an offered name into a plain PNG file name.
 */
#include "shell/capture_files.hpp"

namespace corvana_arena_client_lib {

namespace {

constexpr const char* kDefaultCaptureName = "visual-scenario.png";
constexpr std::string_view kExtension = ".png";

}  // namespace

std::filesystem::path capture_directory(const std::filesystem::path& data_dir, const char* configured) {
  // Blank means spaces and tabs only; any other value is used as written, without trimming.
  if (configured && std::string(configured).find_first_not_of(" \t") != std::string::npos) {
    return std::filesystem::path(configured);
  }
  return data_dir / "captures";
}

std::string capture_file_name(const std::string& suggested) {
  // The name comes from the page: whatever it holds, the file stays inside the capture folder.
  std::string name = suggested;
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '.' ||
                       c == '_' || c == '-';
    // Works byte by byte, so a two-byte UTF-8 letter becomes "--".
    if (!plain) c = '-';
  }
  // A name of dots alone finds no other character, is erased whole and gets the default name.
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) return kDefaultCaptureName;
  // The comparison is case-sensitive: "a.PNG" becomes "a.PNG.png".
  if (name.size() < kExtension.size() || name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0) {
    name += kExtension;
  }
  return name;
}

}  // namespace corvana_arena_client_lib
