/*
 * Reads minisign keys and signatures from text and checks update data against them with libsodium.
 * The encoded parsers unwrap an outer Base64 layer and hand the file text to the plain parsers,
 * which split it into lines, decode the binary fields and check their lengths before copying them
 * out. verify() then takes the parsed key and signature and returns normally only if both the data
 * signature and the global signature hold. Failures are reported by throwing MinisignError.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

namespace corvana_arena_client_lib::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kWhiteSpace = " \t\r\n";

void ensure_sodium() {
  // sodium_init() returns 1 when the library is already initialised, so only a negative result is
  // a failure and repeated calls are harmless.
  if (sodium_init() < 0) throw MinisignError("the cryptography library could not be initialised");
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// Non-empty lines without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller must keep that text alive while it uses the lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // trim() only decides whether the line is blank; the line itself keeps its outer spaces,
    // because those in a trusted comment are part of what was signed.
    if (!trim(line).empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // There is no bounds check here: `bytes` must hold at least offset + N elements, which callers
  // ensure by testing the exact length first.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

std::vector<std::uint8_t> decode_base64(std::string_view text, std::string_view what) {
  ensure_sodium();
  text = trim(text);
  // Room for the largest possible result, rounded up: 56 characters give 56 / 4 * 3 + 3 = 45
  // bytes, enough for the 42 bytes of a public key.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // Line ends inside the text are skipped, but other white space there is an error. With no end
  // pointer passed, libsodium also fails if it stops before the end of the text, so trailing
  // rubbish is not ignored.
  if (text.empty() || sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), "\r\n", &length, nullptr,
                                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw MinisignError(std::string(what) + " is not valid Base64");
  }
  bytes.resize(length);
  return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  // The length macro counts the terminating NUL: 3 bytes need 5 characters here, and 4 remain
  // after the pop_back() below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL written by libsodium
  return text;
}

PublicKey parse_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  std::string_view key_line;
  // A single line must be the key itself; with two lines, the first must be the comment. A comment
  // line alone is refused.
  if (lines.size() == 1 && !lines[0].starts_with(kUntrustedPrefix)) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
    key_line = lines[1];
  } else {
    throw MinisignError("the update public key is not a minisign public key (expected a comment line and a key line)");
  }
  const auto bytes = decode_base64(key_line, "the update public key");
  // The 42 bytes are the algorithm at 0 to 1, the key id at 2 to 9 and the key at 10 to 41, hence
  // the offsets 2 and 10 below.
  if (bytes.size() != 2 + 8 + 32) throw MinisignError("the update public key has the wrong length");
  if (bytes[0] != 'E' || bytes[1] != 'd') throw MinisignError("the update public key uses an unsupported algorithm");
  PublicKey key;
  copy_into(key.key_id, bytes, 2);
  copy_into(key.key, bytes, 10);
  return key;
}

PublicKey parse_encoded_public_key(std::string_view encoded) {
  encoded = trim(encoded);
  if (encoded.empty()) throw MinisignError("no update public key is configured");
  // File text is recognised by its comment prefix, which cannot be Base64 because it contains a
  // space and a colon.
  if (encoded.starts_with(kUntrustedPrefix)) return parse_public_key(encoded);
  const auto bytes = decode_base64(encoded, "the update public key");
  // The view into the local `bytes` is good only during this call, which is enough because the key
  // is copied into arrays.
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Signature parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  // Blank lines are already dropped, so exactly four lines with content must remain. The indexing
  // below depends on this count.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    throw MinisignError("the update signature is not a minisign signature file");
  }
  const auto bytes = decode_base64(lines[1], "the update signature");
  if (bytes.size() != 2 + 8 + 64) throw MinisignError("the update signature has the wrong length");
  Signature signature;
  // The case of the second letter alone selects the mode, and verify() uses it to decide whether
  // to hash the data first.
  if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature.prehashed = false;
  } else if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature.prehashed = true;
  } else {
    throw MinisignError("the update signature uses an unsupported algorithm");
  }
  copy_into(signature.key_id, bytes, 2);
  copy_into(signature.signature, bytes, 10);
  // The text is kept byte for byte after the prefix, since verify() rebuilds the globally signed
  // message from it. Trimming it would make a valid signature fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = decode_base64(lines[3], "the update signature's global signature");
  if (global.size() != 64) throw MinisignError("the update signature's global signature has the wrong length");
  copy_into(signature.global_signature, global, 0);
  return signature;
}

Signature parse_encoded_signature(std::string_view encoded) {
  encoded = trim(encoded);
  if (encoded.empty()) throw MinisignError("the update has no signature");
  if (encoded.starts_with(kUntrustedPrefix)) return parse_signature(encoded);
  const auto bytes = decode_base64(encoded, "the update signature");
  return parse_signature(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  ensure_sodium();
  // Comparing the ids first lets a signature from a different key be reported with both ids rather
  // than as a content mismatch.
  if (signature.key_id != key.key_id) {
    throw MinisignError("the update was signed with another key (key id " + key_id_text(signature.key_id) +
                        ", expected " + key_id_text(key.key_id) + ")");
  }
  int result = 0;
  if (signature.prehashed) {
    // The digest must be the full 64 bytes: BLAKE2b mixes the output length into the hash, so a
    // shorter digest would not be a prefix of this one and would not match.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    result = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    result = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (result != 0) throw MinisignError("the update's signature does not match its contents");

  // The global signature covers the 64 signature bytes followed by the comment, so a 20-byte
  // comment gives an 84-byte message. This ties the comment to this one signature.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    throw MinisignError("the update signature's trusted comment is not signed by the update key");
  }
}

std::string key_id_text(const KeyId& id) {
  std::string text;
  char digits[3];
  // The id is stored least significant byte first, so it is printed backwards: bytes 01 02 03 04
  // 05 06 07 08 give 0807060504030201. `digits` holds two digits and the NUL.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

}  // namespace corvana_arena_client_lib::minisign
