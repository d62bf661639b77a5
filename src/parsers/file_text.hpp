#pragma once

#include "core/expected.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

// The whole file as UTF-8 text, or "Failed to read {path}: {reason}" (an I/O error, or bytes
// that are not UTF-8).
Expected<std::string> read_utf8_file(const std::filesystem::path& path);

// Size of a changed file for the parser-output envelope (0 for what is not a regular file), or
// "Failed to read {path}: {reason}" when it is gone or cannot be looked at.
Expected<std::uint64_t> changed_file_size(const std::filesystem::path& path);

// What tells one version of a file from another: the tools rewrite their files in place, so a
// version is its inode with its size and modification and change times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` now; nothing when it cannot be looked at.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// One read of a file that another program may be rewriting in place.
struct FileSnapshot {
  enum class State {
    Missing,           // no file at the path
    Read,              // `content` is one version of the file, read whole
    ChangedWhileRead,  // the file changed (size, times or inode) between the start and the end of the read
    Failed,            // `error` says why
  };
  State state = State::Missing;
  std::string content;
  FileStamp stamp;
  // The version was older than kSettledAge when it was read, so any later write gives the file
  // other times even where the file system keeps them coarsely: its stamp alone identifies it.
  bool settled = false;
  std::string error;  // "Failed to read {path}: {reason}"
};

inline constexpr std::chrono::milliseconds kSettledAge{100};

// A cheap fingerprint of a file's content, to tell a version already parsed from a new one.
std::size_t content_fingerprint(std::string_view content);

// Reads the whole file and checks that it was the same file, unchanged, before and after.
// `content` is not checked for UTF-8.
FileSnapshot read_file_snapshot(const std::filesystem::path& path);
// The same, `block_size` bytes per read call, calling `between_blocks` after each block: how a
// test makes another writer's rewrite fall inside one read.
FileSnapshot read_file_snapshot(const std::filesystem::path& path, std::size_t block_size,
                                const std::function<void()>& between_blocks);

}  // namespace corvana_arena_client_lib
