// The player key in a data folder of the test's own: the joins it signs (the table the server's
// check runs too), made once and kept, never replaced when damaged, exported and imported; and
// the commands, which answer public keys and signatures but never the secret.

#include "identity/player_key.hpp"
#include "identity/player_key_commands.hpp"
#include "support/temp_dir.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace corvana_arena_client_lib {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using corvana_test::TempDir;

// Binary mode keeps the bytes as they are on disk, so callers can compare whole files exactly. A
// file that cannot be opened fails the test but does not stop it, and the answer is then an empty
// string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Missing parent folders are made first, so a test may name a path in a folder that does not exist
// yet. An earlier file is replaced, and the unnamed stream closes at the end of its statement, so
// the text can be read back on the next line.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Turns each pair of hex digits into one byte: "0aff" gives the two bytes 0x0a and 0xff. The bound
// i + 1 < size drops an odd last digit instead of reading past the end.
std::string hex_bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Readable by the user only (on Windows the user's own profile folder keeps it).
void expect_private(const fs::path& path) {
#ifdef _WIN32
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
#else
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask leaves out the file type bits that st_mode also carries, so only the permissions are
  // compared.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
#endif
}

TEST(PlayerKey, SignsEachJoinOfTheSharedTableExactlyAsTheServerExpects) {
  const json::value table = json::parse(read(CORVANA_JOIN_IDENTITY_CASES));
  int signed_cases = 0;
  for (const json::value& entry : table.at("cases").as_array()) {
    const json::object& c = entry.as_object();
    if (!c.contains("seed")) continue;  // a case of the server's check only
    TempDir data;
    // The seed must be in place before the key is first used, otherwise a fresh random key would
    // be made and no expected signature could match. Each case has its own folder, so no key
    // carries over to the next.
    write(data / kPlayerKeyFileName, PlayerKey::file_text(hex_bytes(std::string(c.at("seed").as_string()))));
    const auto proof = PlayerKey(data.path()).sign_join(c.at("room_id").as_string(), c.at("player_id").as_string(),
                                                        c.at("challenge").as_string());
    ASSERT_TRUE(proof) << proof.error();
    EXPECT_EQ(proof.value().public_key, c.at("public_key").as_string()) << c.at("name");
    EXPECT_EQ(proof.value().signature, c.at("signature").as_string()) << c.at("name");
    ++signed_cases;
  }
  // Without this, a table in which no case has a seed would pass with nothing checked.
  EXPECT_GE(signed_cases, 1);
}

TEST(PlayerKey, IsMadeOnFirstUseReadableByTheUserOnlyAndKept) {
  TempDir data;
  const PlayerKey key(data.path());
  const auto first = key.public_key();
  ASSERT_TRUE(first) << first.error();
  const fs::path file = data / kPlayerKeyFileName;
  expect_private(file);
  // rfind with position 0 can match only at the very start, so this is a "starts with" check; a
  // header further down gives npos.
  EXPECT_EQ(read(file).rfind("corvana-player-key-v1\n", 0), 0u);
  // A second object on the same folder has only the file to go by, so equal keys show that the
  // first one was stored.
  const auto again = PlayerKey(data.path()).public_key();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), first.value());
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters when no padding is
  // added.
  EXPECT_EQ(first.value().size(), 43u);  // 32 bytes in base64url
  // Another data folder, another key.
  TempDir other;
  EXPECT_NE(PlayerKey(other.path()).public_key().value(), first.value());
}

TEST(PlayerKey, ADamagedKeyFileIsAnErrorAndLeftAsItIs) {
  // In order: text that is not base64, valid base64 of only 3 bytes, a missing header, and an
  // empty file. The empty one matters because it must count as damaged, not as a first use that
  // makes a new key.
  for (const std::string& damaged : {std::string("corvana-player-key-v1\nnot-base64!\n"), std::string("corvana-player-key-v1\nAAAA\n"),
                                    std::string("something else\n"), std::string()}) {
    TempDir data;
    write(data / kPlayerKeyFileName, damaged);
    const PlayerKey key(data.path());
    const auto public_key = key.public_key();
    ASSERT_FALSE(public_key) << damaged;
    EXPECT_NE(public_key.error().find("is damaged and was left as it is"), std::string::npos) << public_key.error();
    EXPECT_FALSE(key.sign_join("r", "p", "c"));
    EXPECT_EQ(read(data / kPlayerKeyFileName), damaged);
  }
}

TEST(PlayerKey, MovesToAnotherComputerByExportAndImport) {
  TempDir old_computer, new_computer, usb;
  const PlayerKey old_key(old_computer.path());
  const std::string public_key = old_key.public_key().value();

  const auto exported = old_key.export_to(usb.path());
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(fs::path(exported.value()), usb / kExportedPlayerKeyFileName);
  expect_private(fs::u8path(exported.value()));
  // A second export does not write over the first file.
  write(usb / "marker", "x");
  const auto again = old_key.export_to(usb.path());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("is already in"), std::string::npos) << again.error();
  EXPECT_FALSE(old_key.export_to(usb / "missing"));
#ifndef _WIN32
  // A link where the export writes its temporary file is not followed.
  TempDir elsewhere, shared;
  write(elsewhere / "notes.txt", "keep me");
  fs::create_symlink(elsewhere / "notes.txt", shared / (std::string(kExportedPlayerKeyFileName) + ".tmp"));
  EXPECT_FALSE(old_key.export_to(shared.path()));
  EXPECT_EQ(read(elsewhere / "notes.txt"), "keep me");
#endif

  const PlayerKey new_key(new_computer.path());
  // Asking for the public key makes a key here before the import, so that the import has one to
  // replace.
  const std::string made_here = new_key.public_key().value();
  const auto imported = new_key.import_from(usb.path());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported.value(), public_key);
  // The same object must answer with the imported key at once, so a key it loaded earlier may not
  // be served after an import.
  EXPECT_EQ(new_key.public_key().value(), public_key);
  // Equal signatures show that the secret moved too, not just the public half.
  EXPECT_EQ(new_key.sign_join("r", "p", "c").value().signature, old_key.sign_join("r", "p", "c").value().signature);
  // The key it replaced is kept beside it.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(new_computer.path())) {
    if (entry.path().filename().string().rfind("player-key.replaced-", 0) != 0) continue;
    ++kept;
    // The kept file is copied under the normal key name into a folder of its own, where PlayerKey
    // can load it. That folder appears during the loop but does not match the prefix, so it is
    // never counted.
    write(new_computer / "restored" / kPlayerKeyFileName, read(entry.path()));
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(PlayerKey(new_computer / "restored").public_key().value(), made_here);
}

TEST(PlayerKey, AnImportThatCannotBeReadChangesNothing) {
  TempDir data, folder;
  const PlayerKey key(data.path());
  const std::string before = key.public_key().value();
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* says;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "There is no corvana-dadir-player-key.txt"},
      {"another file", std::string("{\"not\": \"a key\"}"), "is not an exported player key"},
      {"a cut key", std::string("corvana-player-key-v1\nAAAAAAAA\n"), "is not an exported player key"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file; on the first round there is none, and remove then just
    // returns false.
    fs::remove(folder / kExportedPlayerKeyFileName);
    if (c.file) write(folder / kExportedPlayerKeyFileName, *c.file);
    const auto imported = key.import_from(folder.path());
    ASSERT_FALSE(imported) << c.name;
    EXPECT_NE(imported.error().find(c.says), std::string::npos) << c.name << ": " << imported.error();
    EXPECT_EQ(key.public_key().value(), before) << c.name;
  }
}

TEST(PlayerKeyCommands, AnswerPublicKeysAndSignaturesButNeverTheSecret) {
  TempDir data, folder;
  CommandTable table;
  register_player_key_commands(table, [&]() { return Expected<fs::path>(data.path()); });
  const auto call = [&](const char* name, json::object args) {
    CommandOutcome outcome;
    // The reply is written to a local by reference and returned straight away, so this helper
    // relies on the command answering before dispatch returns.
    table.dispatch(name, args, [&](CommandOutcome o) { outcome = std::move(o); });
    return outcome;
  };
  const CommandOutcome key = call("get_player_key", {});
  ASSERT_TRUE(key.ok) << key.error;
  const CommandOutcome proof =
      call("sign_join_challenge", {{"request", json::object{{"room_id", "r1"}, {"player_id", "p1"}, {"challenge", "c1"}}}});
  ASSERT_TRUE(proof.ok) << proof.error;
  // Exactly two fields, so anything added to the answer fails here, whatever it is called.
  EXPECT_EQ(proof.value.as_object().size(), 2u);
  EXPECT_EQ(proof.value.at("public_key"), key.value.at("public_key"));
  EXPECT_EQ(proof.value.at("signature").as_string().size(), 86u);  // 64 bytes in base64url

  const std::string file = read(data / kPlayerKeyFileName);
  // The secret is the 43 characters after the header line, taken from the file itself so that the
  // searches below look for the real stored text.
  const std::string secret = file.substr(file.find('\n') + 1, 43);
  for (const CommandOutcome* answer : {&key, &proof}) EXPECT_EQ(json::serialize(answer->value).find(secret), std::string::npos);

  const CommandOutcome exported = call("export_player_key", {{"request", json::object{{"directory", folder.path().string()}}}});
  ASSERT_TRUE(exported.ok) << exported.error;
  EXPECT_EQ(json::serialize(exported.value).find(secret), std::string::npos);
  const CommandOutcome imported = call("import_player_key", {{"request", json::object{{"directory", folder.path().string()}}}});
  ASSERT_TRUE(imported.ok) << imported.error;
  EXPECT_EQ(imported.value.at("public_key"), key.value.at("public_key"));

  // Both player_id and challenge are left out; the error has to name player_id.
  const CommandOutcome missing = call("sign_join_challenge", {{"request", json::object{{"room_id", "r1"}}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("player_id"), std::string::npos) << missing.error;
}

}  // namespace
}  // namespace corvana_arena_client_lib
