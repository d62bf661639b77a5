/*
 * Connects the page's key commands to the player's key: each handler reads its arguments, calls
 * one key operation and turns the result into a JSON answer or a failure with the key's own error
 * text. The shared `key` wrapper asks for the data folder and builds a new key object for each
 * call, so none outlives its command. Arguments are read before the wrapper runs.
 */
#include "identity/player_key_commands.hpp"

#include "core/json_args.hpp"
#include "identity/player_key.hpp"

namespace corvana_arena_client_lib {

namespace json = boost::json;

void register_player_key_commands(CommandTable& table, std::function<Expected<std::filesystem::path>()> data_folder) {
  // Handlers copy this wrapper, and `data_folder` with it: they stay in the table after this
  // function returns, when a reference to either would dangle. An unknown folder ends the command
  // here, without calling `use`.
  auto key = [data_folder](auto&& use) -> CommandOutcome {
    auto folder = data_folder();
    if (!folder) return CommandOutcome::failure("The app's data folder is not known: " + folder.error());
    return use(PlayerKey(folder.value()));
  };
  table.add_sync("get_player_key", [key](const json::object&) {
    return key([](const PlayerKey& player_key) {
      auto public_key = player_key.public_key();
      if (!public_key) return CommandOutcome::failure(public_key.error());
      return CommandOutcome::success(json::object{{"public_key", public_key.value()}});
    });
  });
  table.add_sync("sign_join_challenge", [key](const json::object& args) {
    const json::object& request = json_args::object_argument(args, "request");
    const std::string room_id = json_args::string_member(request, "room_id", "request");
    const std::string player_id = json_args::string_member(request, "player_id", "request");
    const std::string challenge = json_args::string_member(request, "challenge", "request");
    // Capturing by reference is enough: `key` calls the lambda before the handler returns, while
    // the strings still live.
    return key([&](const PlayerKey& player_key) {
      auto proof = player_key.sign_join(room_id, player_id, challenge);
      if (!proof) return CommandOutcome::failure(proof.error());
      return CommandOutcome::success(json::object{{"public_key", proof.value().public_key}, {"signature", proof.value().signature}});
    });
  });
  table.add_sync("export_player_key", [key](const json::object& args) {
    const json::object& request = json_args::object_argument(args, "request");
    const std::string directory = json_args::string_member(request, "directory", "request");
    return key([&](const PlayerKey& player_key) {
      // Read as UTF-8 on each platform; the plain path constructor would use the native narrow
      // encoding, which can garble non-ASCII folder names on Windows.
      auto path = player_key.export_to(std::filesystem::u8path(directory));
      if (!path) return CommandOutcome::failure(path.error());
      return CommandOutcome::success(json::object{{"path", path.value()}});
    });
  });
  table.add_sync("import_player_key", [key](const json::object& args) {
    const json::object& request = json_args::object_argument(args, "request");
    const std::string directory = json_args::string_member(request, "directory", "request");
    return key([&](const PlayerKey& player_key) {
      auto public_key = player_key.import_from(std::filesystem::u8path(directory));
      if (!public_key) return CommandOutcome::failure(public_key.error());
      return CommandOutcome::success(json::object{{"public_key", public_key.value()}});
    });
  });
}

}  // namespace corvana_arena_client_lib
