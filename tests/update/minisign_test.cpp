#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "test_signer.hpp"

namespace ms = corvana_arena_client_lib::minisign;
using update_test::TestSigner;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void expect_rejected(const ms::PublicKey& key, const ms::Signature& signature, std::string_view data,
                     const std::string& reason_part) {
  try {
    ms::verify(key, signature, bytes(data));
    FAIL() << "verification should fail";
  } catch (const ms::MinisignError& e) {
    EXPECT_NE(std::string(e.what()).find(reason_part), std::string::npos) << e.what();
  }
}

}  // namespace

TEST(Minisign, VerifiesPrehashedAndLegacySignatures) {
  TestSigner signer;
  const auto key = ms::parse_encoded_public_key(signer.public_key_config());
  for (const bool prehashed : {true, false}) {
    const auto signature = ms::parse_encoded_signature(signer.signature_manifest("new program", prehashed));
    EXPECT_EQ(signature.prehashed, prehashed);
    EXPECT_NO_THROW(ms::verify(key, signature, bytes("new program")));
  }
}

TEST(Minisign, AcceptsTheFileTextsAsWell) {
  TestSigner signer;
  const auto key = ms::parse_encoded_public_key(signer.public_key_file());
  const auto signature = ms::parse_encoded_signature(signer.signature_file("data"));
  EXPECT_EQ(signature.trusted_comment, "timestamp:1700000000\tfile:corvana-dadir");
  EXPECT_NO_THROW(ms::verify(key, signature, bytes("data")));
}

TEST(Minisign, RejectsOtherContents) {
  TestSigner signer;
  const auto key = ms::parse_encoded_public_key(signer.public_key_config());
  for (const bool prehashed : {true, false}) {
    const auto signature = ms::parse_encoded_signature(signer.signature_manifest("original", prehashed));
    expect_rejected(key, signature, "tampered", "does not match");
  }
}

TEST(Minisign, RejectsAnotherKeyId) {
  TestSigner signer;
  TestSigner other;
  const auto key = ms::parse_encoded_public_key(signer.public_key_config());
  const auto signature = ms::parse_encoded_signature(other.signature_manifest("data"));
  expect_rejected(key, signature, "data", "another key");
}

TEST(Minisign, RejectsAnotherKeyWithTheSameId) {
  TestSigner signer;
  TestSigner impostor;
  impostor.key_id() = signer.key_id();
  const auto key = ms::parse_encoded_public_key(signer.public_key_config());
  const auto signature = ms::parse_encoded_signature(impostor.signature_manifest("data"));
  expect_rejected(key, signature, "data", "does not match");
}

TEST(Minisign, RejectsAnAlteredTrustedComment) {
  TestSigner signer;
  const auto key = ms::parse_encoded_public_key(signer.public_key_config());
  std::string text = signer.signature_file("data");
  text.replace(text.find("timestamp:1700000000"), 20, "timestamp:1800000000");
  const auto signature = ms::parse_signature(text);
  expect_rejected(key, signature, "data", "trusted comment");
}

TEST(Minisign, RejectsMalformedInput) {
  EXPECT_THROW(ms::parse_encoded_public_key(""), ms::MinisignError);
  EXPECT_THROW(ms::parse_encoded_public_key("not base64 at all!"), ms::MinisignError);
  EXPECT_THROW(ms::parse_encoded_public_key(update_test::base64("untrusted comment: x\nAAAA\n")), ms::MinisignError);
  EXPECT_THROW(ms::parse_encoded_signature(""), ms::MinisignError);
  EXPECT_THROW(ms::parse_encoded_signature(update_test::base64("just one line")), ms::MinisignError);
  TestSigner signer;
  std::string text = signer.signature_file("data");
  const auto line = text.find('\n') + 1;
  text.replace(line, 2, "Rx");  // another algorithm
  EXPECT_THROW(ms::parse_signature(text), ms::MinisignError);
}

TEST(Minisign, KeyIdIsPrintedLikeMinisign) {
  const ms::KeyId id = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAB};
  EXPECT_EQ(ms::key_id_text(id), "AB07060504030201");
}

TEST(Minisign, TheCommittedPublicKeyIsValid) {
  const auto config = boost::json::parse(read_file(CORVANA_UPDATE_APP_CONFIG)).as_object();
  const std::string pubkey(config.at("plugins").at("updater").at("pubkey").as_string());
  EXPECT_EQ(pubkey.size(), 152u);
  const auto key = ms::parse_encoded_public_key(pubkey);
  const auto decoded = ms::decode_base64(pubkey, "key");
  const std::string text(decoded.begin(), decoded.end());
  EXPECT_NE(text.find("minisign public key " + ms::key_id_text(key.key_id)), std::string::npos) << text;
}

// Signatures made by the minisign tool itself, when it is installed.
TEST(Minisign, VerifiesSignaturesOfTheMinisignTool) {
  if (std::system("command -v minisign > /dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("corvana-minisign-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  ASSERT_EQ(std::system(("cd '" + d + "' && minisign -G -W -p key.pub -s key.sec > /dev/null 2>&1").c_str()), 0);
  { std::ofstream("" + d + "/package.bin", std::ios::binary) << "the new program\n"; }
  ASSERT_EQ(std::system(("cd '" + d +
                         "' && minisign -S -s key.sec -m package.bin -x prehashed.minisig "
                         "-t 'release 1.2.0' > /dev/null 2>&1 && minisign -S -l -s key.sec -m package.bin "
                         "-x legacy.minisig > /dev/null 2>&1")
                            .c_str()),
            0);
  const auto key = ms::parse_encoded_public_key(update_test::base64(read_file(dir / "key.pub")));
  const auto data = bytes(read_file(dir / "package.bin"));
  const auto prehashed = ms::parse_encoded_signature(update_test::base64(read_file(dir / "prehashed.minisig")));
  const auto legacy = ms::parse_encoded_signature(update_test::base64(read_file(dir / "legacy.minisig")));
  EXPECT_TRUE(prehashed.prehashed);
  EXPECT_EQ(prehashed.trusted_comment, "release 1.2.0");
  EXPECT_FALSE(legacy.prehashed);
  EXPECT_NO_THROW(ms::verify(key, prehashed, data));
  EXPECT_NO_THROW(ms::verify(key, legacy, data));
  EXPECT_THROW(ms::verify(key, prehashed, bytes("something else")), ms::MinisignError);
  std::filesystem::remove_all(dir);
}
