#pragma once

#include "core/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvana_arena_client_lib {

struct SaveLocalResultRequest {
  std::string room_id;
  std::optional<std::string> created_at;
  std::string json_text;
};

// ASCII letters and digits kept, everything else "-", "-" trimmed from both ends, "result" when
// nothing is left.
std::string sanitize_file_segment(std::string_view text);

// Files the room document under {local data}/room-results[/{instance}]/{created}-{room}.json,
// through a ".tmp" file renamed into place. Answers the final path as text.
Expected<std::string> save_local_result_json(const SaveLocalResultRequest& request);

// The text of the room document save_local_result_json would write for this room and creation
// time, or nullopt when there is no such file yet.
Expected<std::optional<std::string>> read_local_result_json(std::string_view room_id,
                                                            const std::optional<std::string>& created_at);

// Small documents the client must keep across a crash (plays held while the room connection is
// down, the seats it holds in rooms): {local data}/client-state[/{instance}]/{name}.json, written
// through a ".tmp" file that is flushed to disk before it is renamed into place, readable by the
// user only. The name is one segment of a-z, 0-9 and "-" (at most 64), nothing else.
bool is_client_state_name(std::string_view name);
Expected<std::monostate> save_client_state(std::string_view name, std::string_view json_text);
// The stored text, or nullopt when nothing is stored under the name.
Expected<std::optional<std::string>> read_client_state(std::string_view name);

// Puts `content` at `path` (its folder made when missing) through a ".tmp" file beside it,
// flushed to disk before it is renamed into place, so a crash leaves the old file or the new one,
// never a part. `private_to_user`: readable by the user only (on Linux). Fails with the reason.
Expected<std::monostate> replace_file_durably(const std::filesystem::path& path, std::string_view content,
                                              bool private_to_user);
// The whole file, or nullopt when there is none; a folder in its place is a failure.
Expected<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

}  // namespace corvana_arena_client_lib
