/*
 * Makes the random challenge a connection starts with and checks the Ed25519 proof a join sends
 * back. read_join_proof takes the key and signature texts out of the payload; join_signature_valid
 * decodes both, rebuilds the signed text from room, player and challenge, and verifies it. The
 * code keeps no state between calls, so the caller must hand in the same challenge that was sent.
 */
#include "join_identity.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace json = boost::json;

namespace corvana::arena {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

void ensure_sodium() {
  // The static runs sodium_init once, even with several threads; its result is 1 when the library
  // was already initialised, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// Exactly N bytes from canonical base64url without padding, or nothing.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> decode_exact(std::string_view text) {
  // The decoder fails on text longer than N bytes but accepts shorter text, so len is compared
  // too: for N = 32, 42 characters decode cleanly to 31 bytes and are still refused.
  std::array<unsigned char, N> out{};
  std::size_t len = 0;
  // No characters are ignored and the whole text must be read; libsodium also refuses
  // leftover bits that are not zero, so each value has one spelling only.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr, kVariant) != 0 ||
      len != N)
    return std::nullopt;
  return out;
}

const json::string* text_field(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? &v->get_string() : nullptr;
}

}  // namespace

std::string new_join_challenge() {
  ensure_sodium();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // The length counts a closing NUL: 32 bytes give 43 characters plus the NUL, 44 in all, and the
  // resize below cuts the NUL off.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.find('\0'));
  return out;
}

std::string join_proof_message(std::string_view room_id, std::string_view player_id, std::string_view challenge) {
  std::string m;
  m.reserve(kJoinProofPrefix.size() + room_id.size() + player_id.size() + challenge.size() + 3);
  m.append(kJoinProofPrefix).append("\n").append(room_id).append("\n").append(player_id).append("\n").append(challenge);
  return m;
}

bool join_signature_valid(std::string_view room_id, std::string_view player_id, std::string_view challenge,
                          std::string_view public_key, std::string_view signature, std::string* raw_key) {
  ensure_sodium();
  auto key = decode_exact<crypto_sign_PUBLICKEYBYTES>(public_key);
  auto sig = decode_exact<crypto_sign_BYTES>(signature);
  if (!key || !sig) return false;
  const std::string message = join_proof_message(room_id, player_id, challenge);
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key->data()) != 0)
    return false;
  // Written only after the signature has verified, so a failed check leaves the caller's string as
  // it was.
  if (raw_key) raw_key->assign(reinterpret_cast<const char*>(key->data()), key->size());
  return true;
}

JoinProof read_join_proof(const json::object& payload, std::string_view room_id, std::string_view player_id,
                          const std::optional<std::string>& challenge) {
  JoinProof proof;
  auto* identity = payload.if_contains("identity");
  if (!identity || identity->is_null()) return proof;
  // From here a proof was given, so each early return reports Invalid, not Absent.
  proof.state = JoinProof::State::Invalid;
  if (!identity->is_object() || !challenge) return proof;
  auto* key = text_field(identity->as_object(), "public_key");
  auto* sig = text_field(identity->as_object(), "signature");
  if (key && sig && join_signature_valid(room_id, player_id, *challenge, *key, *sig, &proof.public_key))
    proof.state = JoinProof::State::Valid;
  return proof;
}

}  // namespace corvana::arena
