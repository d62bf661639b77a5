/*
 * Keeps a signing seed in a text file and derives the libsodium key pair from it whenever one is
 * needed. public_key and sign_join load the seed, creating it on first use, then derive the pair
 * and wipe the seed. export_to and import_from carry the seed to and from a chosen folder in the
 * same file format. These four hold one process-wide mutex throughout; load_or_create_seed does
 * not lock and relies on its caller for that.
 */
#include "identity/player_key.hpp"

#include "local_results.hpp"

#include <sodium.h>

#include <chrono>
#include <mutex>
#include <system_error>

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;

namespace {

// seed_of demands exactly this line, so changing it would make existing key files count as
// damaged.
constexpr std::string_view kFileHeader = "corvana-player-key-v1\n";
constexpr std::size_t kSeedBytes = crypto_sign_SEEDBYTES;

// One key per process: two commands at once never make two keys.
std::mutex& key_mutex() {
  // Not recursive: a method that holds it must not call another one that locks. That is why
  // export_to uses load_or_create_seed directly.
  static std::mutex mutex;
  return mutex;
}

bool sodium_ready() {
  // sodium_init returns 0 the first time, 1 when already started and -1 on failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The seed of a key file's text, or an empty string when it is not one.
std::string seed_of(std::string_view text) {
  if (text.substr(0, kFileHeader.size()) != kFileHeader) return {};
  // Trailing line breaks are dropped, so a CRLF after the encoded seed is accepted; the header
  // line must still end in a bare newline.
  std::string_view encoded = text.substr(kFileHeader.size());
  while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) encoded.remove_suffix(1);
  std::string seed(kSeedBytes, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character without failing, so
  // comparing end is what rejects extra text. A valid 32-byte seed is 43 characters long.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(seed.data()), seed.size(), encoded.data(), encoded.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      length != kSeedBytes || end != encoded.data() + encoded.size())
    return {};
  return seed;
}

// Cannot be copied, so the secret key stays in one place, and the destructor wipes it however the
// scope is left.
struct KeyPair {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  KeyPair() = default;
  KeyPair(const KeyPair&) = delete;
  ~KeyPair() { sodium_memzero(secret_key, sizeof secret_key); }
};

// The same seed gives the same pair, which is why only the seed is stored. It must be kSeedBytes
// long, as that many bytes are read.
void derive(const std::string& seed, KeyPair& pair) {
  crypto_sign_seed_keypair(pair.public_key, pair.secret_key, reinterpret_cast<const unsigned char*>(seed.data()));
}

std::string bytes_text(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string where(const fs::path& path) { return path.string(); }

}  // namespace

std::string base64url(std::string_view bytes) {
  // The length includes a terminating zero, which the resize below cuts off: 32 bytes reserve 44
  // characters and leave 43.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// The verifier must build the same bytes. Room r1, player p7 and challenge abc give the heading
// line, then r1, p7 and abc on lines of their own, with no newline at the end.
std::string join_proof_text(std::string_view room_id, std::string_view player_id, std::string_view challenge) {
  std::string text = "corvana-join-v1\n";
  text.append(room_id).append("\n").append(player_id).append("\n").append(challenge);
  return text;
}

std::string PlayerKey::file_text(std::string_view seed) {
  return std::string(kFileHeader) + base64url(seed) + "\n";
}

PlayerKey::PlayerKey(fs::path folder) : file_(std::move(folder) / kPlayerKeyFileName) {}

Expected<std::string> PlayerKey::load_or_create_seed() const {
  using Result = Expected<std::string>;
  if (!sodium_ready()) return Result::failure("The player key cannot be used: libsodium did not start.");
  auto stored = read_file_if_present(file_);
  if (!stored) return Result::failure("The player key could not be read: " + stored.error());
  // The outer result tells whether reading worked, the inner value whether there was a file. Only
  // a missing file leads to a new key; an unreadable or damaged one is an error, so an existing
  // identity is not lost.
  if (stored.value()) {
    std::string seed = seed_of(*stored.value());
    if (seed.empty())
      return Result::failure("The player key in " + where(file_) +
                             " is damaged and was left as it is. Import your exported key in the settings, or move the file "
                             "away to start with a new key (the server will not take your player id with a new key).");
    return seed;
  }
  std::string seed(kSeedBytes, '\0');
  randombytes_buf(seed.data(), seed.size());
  // Saved before it is returned, so no public key or signature is given out for a seed that was
  // not stored.
  auto saved = replace_file_durably(file_, file_text(seed), true);
  if (!saved) return Result::failure("The player key could not be stored: " + saved.error());
  return seed;
}

Expected<std::string> PlayerKey::public_key() const {
  std::lock_guard lock(key_mutex());
  auto seed = load_or_create_seed();
  if (!seed) return Expected<std::string>::failure(seed.error());
  KeyPair pair;
  derive(seed.value(), pair);
  // The pair is all that is needed from here on, so this copy of the seed is wiped early.
  sodium_memzero(seed.value().data(), seed.value().size());
  return base64url(bytes_text(pair.public_key, sizeof pair.public_key));
}

Expected<JoinProof> PlayerKey::sign_join(std::string_view room_id, std::string_view player_id,
                                         std::string_view challenge) const {
  std::lock_guard lock(key_mutex());
  auto seed = load_or_create_seed();
  if (!seed) return Expected<JoinProof>::failure(seed.error());
  KeyPair pair;
  derive(seed.value(), pair);
  sodium_memzero(seed.value().data(), seed.value().size());
  const std::string text = join_proof_text(room_id, player_id, challenge);
  unsigned char signature[crypto_sign_BYTES];
  // The length pointer may be null because a detached signature has the fixed size
  // crypto_sign_BYTES.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       pair.secret_key);
  return JoinProof{base64url(bytes_text(pair.public_key, sizeof pair.public_key)),
                   base64url(bytes_text(signature, sizeof signature))};
}

Expected<std::string> PlayerKey::export_to(const fs::path& directory) const {
  using Result = Expected<std::string>;
  std::lock_guard lock(key_mutex());
  const fs::path target = directory / kExportedPlayerKeyFileName;
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return Result::failure("The folder " + where(directory) + " is not there.");
  // symlink_status does not follow links, so even a link to nothing counts as a file already
  // there.
  if (fs::exists(fs::symlink_status(target, ec)))
    return Result::failure("A file named " + std::string(kExportedPlayerKeyFileName) + " is already in " + where(directory) +
                           ". Choose another folder, or move that file away first.");
  // Comes after the folder checks, so a refused export creates no key. Without a stored key, a new
  // one is made and then exported.
  auto seed = load_or_create_seed();
  if (!seed) return Result::failure(seed.error());
  auto saved = replace_file_durably(target, file_text(seed.value()), true);
  sodium_memzero(seed.value().data(), seed.value().size());
  if (!saved) return Result::failure("The player key could not be exported: " + saved.error());
  return target.string();
}

Expected<std::string> PlayerKey::import_from(const fs::path& directory) const {
  using Result = Expected<std::string>;
  std::lock_guard lock(key_mutex());
  // Checked here because this method does not go through load_or_create_seed.
  if (!sodium_ready()) return Result::failure("The player key cannot be used: libsodium did not start.");
  const fs::path source = directory / kExportedPlayerKeyFileName;
  auto text = read_file_if_present(source);
  if (!text) return Result::failure("The exported key could not be read: " + text.error());
  if (!text.value())
    return Result::failure("There is no " + std::string(kExportedPlayerKeyFileName) + " in " + where(directory) + ".");
  std::string seed = seed_of(*text.value());
  if (seed.empty()) return Result::failure(where(source) + " is not an exported player key. Nothing was changed.");
  // The key being replaced is kept, never overwritten.
  auto current = read_file_if_present(file_);
  if (!current) return Result::failure("The current player key could not be read: " + current.error());
  // Importing the key already in use keeps no copy. A damaged current file yields an empty seed,
  // which differs from the imported one, so its text is kept as well.
  if (current.value() && seed_of(*current.value()) != seed) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The suffix is the Unix time in seconds, as in ".replaced-1700000000".
    const fs::path kept = file_.parent_path() / (std::string(kPlayerKeyFileName) + ".replaced-" + std::to_string(now.count()));
    auto saved = replace_file_durably(kept, *current.value(), true);
    if (!saved) return Result::failure("The current player key could not be kept aside, so nothing was changed: " + saved.error());
  }
  // Runs only once the old key has been kept aside. The file is written afresh from the seed, so
  // extra line breaks in the imported file are not carried over.
  auto saved = replace_file_durably(file_, file_text(seed), true);
  if (!saved) return Result::failure("The player key could not be stored: " + saved.error());
  KeyPair pair;
  derive(seed, pair);
  sodium_memzero(seed.data(), seed.size());
  return base64url(bytes_text(pair.public_key, sizeof pair.public_key));
}

}  // namespace corvana_arena_client_lib
