#include "test_signer.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace update_test {

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

namespace {
std::string bytes_of(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }
}  // namespace

TestSigner::TestSigner() {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string TestSigner::public_key_file() const {
  const std::string key = "Ed" + bytes_of(key_id_.data(), key_id_.size()) + bytes_of(public_key_.data(), 32);
  return "untrusted comment: minisign public key for the tests\n" + base64(key) + "\n";
}

std::string TestSigner::public_key_config() const { return base64(public_key_file()); }

std::string TestSigner::signature_file(std::string_view data, bool prehashed, std::string trusted_comment) const {
  std::vector<unsigned char> message(data.begin(), data.end());
  if (prehashed) {
    std::vector<unsigned char> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    message = digest;
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, message.data(), message.size(), secret_key_.data());

  std::vector<unsigned char> global_message(signature, signature + sizeof signature);
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, global_message.data(), global_message.size(), secret_key_.data());

  const std::string line = std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), key_id_.size()) +
                           bytes_of(signature, sizeof signature);
  return "untrusted comment: signature from the test key\n" + base64(line) + "\ntrusted comment: " + trusted_comment +
         "\n" + base64(bytes_of(global, sizeof global)) + "\n";
}

std::string TestSigner::signature_manifest(std::string_view data, bool prehashed) const {
  return base64(signature_file(data, prehashed));
}

std::string TestSigner::signature_manifest_with(std::string_view data, std::string trusted_comment,
                                                bool prehashed) const {
  return base64(signature_file(data, prehashed, std::move(trusted_comment)));
}

}  // namespace update_test
