#pragma once

#include "core/expected.hpp"

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace corvana_arena_client_lib
