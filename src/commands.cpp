/*
 * Connects named commands to the source watcher, the local result and client state files, and the
 * folder picker. A handler that takes arguments unpacks the "request" object first, calls the
 * function that does the work, and wraps its answer as JSON in a CommandOutcome. An operation that
 * fails comes back as a failure outcome, while an unknown source name leaves the handler as an
 * ArgumentError exception. The watcher handlers share one manager by reference, so it must outlive
 * the table's use.
 */
#include "commands.hpp"

#include "core/json_args.hpp"
#include "core/path_key.hpp"
#include "local_results.hpp"
#include "text/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kRequest = "request";

// Throws rather than falling back to a default source. The accepted names are spelled out by hand
// in the message, so they have to be kept in step with parse_source_type.
SourceType source_member(const json::object& request) {
  const std::string text = json_args::string_member(request, "source", kRequest);
  auto source = parse_source_type(text);
  if (!source) {
    throw ArgumentError(std::string(kRequest), "unknown variant `" + text +
                                                   "`, expected `inf_daken_counter` or `inf-notebook` for field `source`");
  }
  return *source;
}

SourcePathsConfig paths_member(const json::object& request) {
  const json::object& paths = json_args::object_member(request, "sourcePaths", kRequest);
  // Filled by position: the order must follow the members of SourcePathsConfig, and as all three
  // are strings a swap would still compile. The three are read whichever source was chosen.
  return SourcePathsConfig{
      json_args::string_member(paths, "dakenTodayUpdateXml", kRequest),
      json_args::string_member(paths, "notebookExportRecentJson", kRequest),
      json_args::string_member(paths, "notebookRecordsRecentJson", kRequest),
  };
}

#ifdef _WIN32
// Opened, as libstdc++ follows no links on Windows.
bool is_regular_file_following_links(const fs::path& path) {
  // Zero access asks for metadata only, and full sharing lets this succeed while another program
  // has the file open. Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through a link to its
  // target. Backup semantics let a directory open too, to be turned down by its attribute below.
  const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool file = ::GetFileInformationByHandle(handle, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(handle);
  return file;
}
#else
// The status query follows symbolic links, so a link to a file counts and a dangling one does not.
// With the error code overload, a path that cannot be examined counts as missing instead of
// throwing.
bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}
#endif

}  // namespace

// Returns the expected files that are absent, in a fixed order. For inf-notebook with
// export/recent.json present and records/summary.json absent, the result holds just the second
// path. A blank directory gives an empty list, the same answer as a complete folder, so a caller
// that cares must check for blank itself.
std::vector<std::string> validate_source_directory(SourceType source, const std::string& directory_path) {
  const std::string trimmed = text::trim(directory_path);
  if (trimmed.empty()) return {};
  const fs::path folder = path_from_utf8(trimmed);
  // These relative names are also written out for the --dir option in src/cli/main.cpp; change
  // both together.
  std::vector<fs::path> expected;
  if (source == SourceType::DakenCounter) {
    expected.push_back(folder / "today_update.xml");
  } else {
    expected.push_back(folder / "export" / "recent.json");
    expected.push_back(folder / "records" / "summary.json");
  }
  std::vector<std::string> missing;
  for (const auto& file : expected) {
    if (!is_regular_file_following_links(file)) missing.push_back(path_text(file));
  }
  return missing;
}

void register_backend_commands(CommandTable& table, SourceWatcherManager& watcher, DirectoryPicker picker) {
  table.add_sync("get_source_watcher_state", [&watcher](const json::object&) {
    return CommandOutcome::success(to_json(watcher.get_state()));
  });

  table.add_sync("start_source_watcher", [&watcher](const json::object& args) {
    const json::object& request = json_args::object_argument(args, kRequest);
    const SourceType source = source_member(request);
    const SourcePathsConfig paths = paths_member(request);
    // The arguments are fully read before this call, so a request with an unknown source leaves
    // the watcher as it was.
    auto started = watcher.start(source, paths);
    if (!started) return CommandOutcome::failure(started.error());
    return CommandOutcome::success(to_json(started.value()));
  });

  table.add_sync("stop_source_watcher", [&watcher](const json::object&) {
    return CommandOutcome::success(to_json(watcher.stop(kStopFromClientDetail)));
  });

  table.add_sync("validate_source_directory", [](const json::object& args) {
    const json::object& request = json_args::object_argument(args, kRequest);
    const SourceType source = source_member(request);
    const std::string directory = json_args::string_member(request, "directoryPath", kRequest);
    json::array missing;
    for (auto& path : validate_source_directory(source, directory)) missing.emplace_back(std::move(path));
    return CommandOutcome::success(json::object{{"missingPaths", std::move(missing)}});
  });

  table.add_sync("save_local_result_json", [](const json::object& args) {
    const json::object& request = json_args::object_argument(args, kRequest);
    SaveLocalResultRequest save{
        json_args::string_member(request, "roomId", kRequest),
        json_args::optional_string_member(request, "createdAt", kRequest),
        json_args::string_member(request, "jsonText", kRequest),
    };
    auto saved = save_local_result_json(save);
    if (!saved) return CommandOutcome::failure(saved.error());
    return CommandOutcome::success(json::object{{"filePath", saved.value()}});
  });

  table.add_sync("read_local_result_json", [](const json::object& args) {
    const json::object& request = json_args::object_argument(args, kRequest);
    const std::string room_id = json_args::string_member(request, "roomId", kRequest);
    const auto created_at = json_args::optional_string_member(request, "createdAt", kRequest);
    auto read = read_local_result_json(room_id, created_at);
    if (!read) return CommandOutcome::failure(read.error());
    const auto& text = read.value();
    // No stored text is still a success, with jsonText null; a failure outcome is kept for a read
    // that went wrong. The text passes through lossy_utf8 because JSON strings have to be UTF-8.
    return CommandOutcome::success(json::object{{"jsonText", text ? json::value(text::lossy_utf8(*text)) : json::value(nullptr)}});
  });

  table.add_sync("save_client_state", [](const json::object& args) {
    const json::object& request = json_args::object_argument(args, kRequest);
    const std::string name = json_args::string_member(request, "name", kRequest);
    const std::string text = json_args::string_member(request, "jsonText", kRequest);
    auto saved = save_client_state(name, text);
    if (!saved) return CommandOutcome::failure(saved.error());
    return CommandOutcome::success(json::value(nullptr));
  });

  table.add_sync("read_client_state", [](const json::object& args) {
    const json::object& request = json_args::object_argument(args, kRequest);
    const std::string name = json_args::string_member(request, "name", kRequest);
    auto read = read_client_state(name);
    if (!read) return CommandOutcome::failure(read.error());
    const auto& text = read.value();
    return CommandOutcome::success(json::object{{"jsonText", text ? json::value(text::lossy_utf8(*text)) : json::value(nullptr)}});
  });

  // The handler owns the picker, moved in here. An empty picker and one that returns nothing both
  // give a successful null, so the caller sees a cancelled choice, not an error.
  table.add_sync("pick_directory", [picker = std::move(picker)](const json::object&) {
    std::optional<std::string> picked = picker ? picker() : std::nullopt;
    return CommandOutcome::success(picked ? json::value(text::lossy_utf8(*picked)) : json::value(nullptr));
  });
}

}  // namespace corvana_arena_client_lib
