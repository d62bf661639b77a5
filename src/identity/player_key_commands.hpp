#pragma once

// The player key's commands for the page:
//
//   get_player_key                                           → {public_key}
//   sign_join_challenge {request: {room_id, player_id, challenge}} → {public_key, signature}
//   export_player_key   {request: {directory}}               → {path}
//   import_player_key   {request: {directory}}               → {public_key}
//
// The secret itself is never answered.

#include "core/command_table.hpp"
#include "core/expected.hpp"

#include <filesystem>
#include <functional>

namespace corvana_arena_client_lib {

// `data_folder` names the folder the key is kept in; asked at each command.
void register_player_key_commands(CommandTable& table, std::function<Expected<std::filesystem::path>()> data_folder);

}  // namespace corvana_arena_client_lib
