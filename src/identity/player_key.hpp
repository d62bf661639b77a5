#pragma once

// The player's key: an Ed25519 key made on this computer the first time it is needed, whose
// signature proves the player id when the app joins a room (the server binds an id to the first
// key that proves it). The secret never leaves the backend: the page gets the public key and
// signatures only. A player moving to another computer exports the key to a file and imports it
// there.
//
// {data folder}/player-key holds "corvana-player-key-v1\n{base64url of the 32-byte seed}\n",
// readable by the user only, replaced only through a flushed temporary file. A key file that
// cannot be read is an error, never replaced by a new key: that would lose the player's identity.

#include "core/expected.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

inline constexpr const char* kPlayerKeyFileName = "player-key";
inline constexpr const char* kExportedPlayerKeyFileName = "corvana-dadir-player-key.txt";

// Base64url without padding, as the room protocol writes keys and signatures.
std::string base64url(std::string_view bytes);

// What a join signs: "corvana-join-v1\n{room_id}\n{player_id}\n{challenge}".
std::string join_proof_text(std::string_view room_id, std::string_view player_id, std::string_view challenge);

struct JoinProof {
  std::string public_key;  // base64url
  std::string signature;   // base64url
};

class PlayerKey {
 public:
  // The key kept in `folder` (the app's data folder).
  explicit PlayerKey(std::filesystem::path folder);

  // The public key (base64url); the key is made and stored first when there is none.
  Expected<std::string> public_key() const;
  Expected<JoinProof> sign_join(std::string_view room_id, std::string_view player_id, std::string_view challenge) const;
  // Writes the key to {directory}/corvana-dadir-player-key.txt, readable by the user only; a
  // file already there is left alone and the export refused. Answers the file's path.
  Expected<std::string> export_to(const std::filesystem::path& directory) const;
  // Takes the key in {directory}/corvana-dadir-player-key.txt as this computer's. The key it
  // replaces is kept beside it as player-key.replaced-{seconds since 1970}. Answers the new
  // public key.
  Expected<std::string> import_from(const std::filesystem::path& directory) const;

  // The seed stored for `seed` (32 bytes): what the key file holds.
  static std::string file_text(std::string_view seed);

 private:
  Expected<std::string> load_or_create_seed() const;
  std::filesystem::path file_;
};

}  // namespace corvana_arena_client_lib
