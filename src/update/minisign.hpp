#pragma once

// minisign public keys and signatures, and their verification with libsodium (Ed25519).
//
// Public-key file:  "untrusted comment: ..." line, then Base64("Ed" | key id (8) | public key (32)).
// Signature file:   "untrusted comment: ..." line, Base64(algorithm (2) | key id (8) | signature (64)),
//                   "trusted comment: ..." line, Base64(global signature (64)).
// Algorithm "Ed" signs the file itself (legacy), "ED" signs its BLAKE2b-512 hash (prehashed). The global
// signature covers the signature bytes followed by the trusted comment text. Every function throws
// MinisignError with a text that can be shown as is.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvana_arena_client_lib::minisign {

class MinisignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512(file)
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 (with padding); surrounding white space is ignored. Throws MinisignError.
std::vector<std::uint8_t> decode_base64(std::string_view text, std::string_view what);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// The text of a public-key file, or just its key line.
PublicKey parse_public_key(std::string_view text);
// The configured form: Base64 of the whole public-key file. The file text itself is accepted too.
PublicKey parse_encoded_public_key(std::string_view encoded);

// The text of a signature (.minisig) file.
Signature parse_signature(std::string_view text);
// The manifest form: Base64 of the signature file's text.
Signature parse_encoded_signature(std::string_view encoded);

// Throws MinisignError unless `signature` is a valid signature of `data` by `key`.
void verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// Hexadecimal key id as minisign prints it (most significant byte first).
std::string key_id_text(const KeyId& id);

}  // namespace corvana_arena_client_lib::minisign
