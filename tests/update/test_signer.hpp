#pragma once

// Throwaway minisign key pairs made at run time with libsodium, and signatures in minisign's
// file format, so the tests never need a committed secret key.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace update_test {

class TestSigner {
 public:
  TestSigner();  // a fresh key pair with a random key id

  // The public-key file's text, and its Base64 encoding (the configured form).
  std::string public_key_file() const;
  std::string public_key_config() const;

  // A .minisig file's text for `data` ("ED": prehashed, "Ed": legacy), and its Base64 encoding
  // (the manifest form).
  std::string signature_file(std::string_view data, bool prehashed = true,
                             std::string trusted_comment = "timestamp:1700000000\tfile:corvana-dadir") const;
  std::string signature_manifest(std::string_view data, bool prehashed = true) const;
  // The manifest form with a trusted comment of the caller's, e.g. a release's
  // "corvana-dadir 1.2.0 linux-x86_64".
  std::string signature_manifest_with(std::string_view data, std::string trusted_comment,
                                      bool prehashed = true) const;

  std::array<std::uint8_t, 8>& key_id() { return key_id_; }

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(std::string_view bytes);

}  // namespace update_test
