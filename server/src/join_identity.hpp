#pragma once
// A join's proof of its player id. The server opens each room connection with a challenge
// (JOIN_CHALLENGE); a join that proves its id sends its Ed25519 public key and a signature
// over "corvana-join-v1\n{room_id}\n{player_id}\n{challenge}". The first proof of an id binds
// the id to that key in the store; from then on a join of that id needs a proof by that key.
// The key never leaves the player's machine, and a captured join is worth nothing on another
// connection, whose challenge differs.
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvana::arena {

inline constexpr std::string_view kJoinProofPrefix = "corvana-join-v1";

// A fresh challenge: 32 bytes from the operating system's secure random source, as
// base64url without padding.
std::string new_join_challenge();

// The text a join signs.
std::string join_proof_message(std::string_view room_id, std::string_view player_id, std::string_view challenge);

// Whether `signature` (base64url of 64 bytes, no padding) is `public_key`'s (base64url of 32
// bytes) Ed25519 signature of the join's text. Decoding is strict: another length, padding or
// characters of standard base64 make the proof invalid. On success `raw_key` holds the key's
// 32 bytes.
bool join_signature_valid(std::string_view room_id, std::string_view player_id, std::string_view challenge,
                          std::string_view public_key, std::string_view signature, std::string* raw_key = nullptr);

struct JoinProof {
  enum class State { Absent, Invalid, Valid } state = State::Absent;
  std::string public_key;  // the key's 32 bytes when valid
};

// Reads ROOM_JOIN's `identity` ({"public_key", "signature"}; missing or null: no proof) and
// checks it against the connection's challenge; without a challenge a given proof is invalid.
JoinProof read_join_proof(const boost::json::object& payload, std::string_view room_id, std::string_view player_id,
                          const std::optional<std::string>& challenge);

}  // namespace corvana::arena
