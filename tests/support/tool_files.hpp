#pragma once

// The keystroke counter's today_update.xml as the tool writes it (CRLF, newest play first, only
// the title escaped), and rewrites in place the way both tools do them: truncate, then buffered
// writes, with a hook at every boundary so a test can read in between.

#include "parsers/parser_runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvana_test {

struct Play {
  std::string title;  // as the game shows it; escaped when written
  std::string code;   // "SPA", "DPH", ...
  std::uint32_t score = 0;
  std::uint32_t misscount = 0;
};

std::string today_update_item(const Play& play);
// The whole file for the plays so far, given oldest first: the file lists them newest first.
std::string today_update_file(const std::vector<Play>& oldest_first);
// A play's key in the form the parser's observations give: "SP::ANOTHER::{normalised title}::score::bp".
std::string observation_key(const Play& play);

// `count` plays with the titles the tools meet in real life (full-width forms, symbols, quotes,
// all-digit titles, pairs differing in case, double spaces), one of them a replay with the very
// same result as an earlier play.
std::vector<Play> varied_plays(int count);

// Truncates the file (creating it), then writes `content` in pieces ending at `piece_ends`
// (ascending offsets, the last one the content's size). Calls `at_boundary` with the number of
// bytes written so far after the truncation and after every piece.
void rewrite_in_pieces(const std::filesystem::path& path, const std::string& content,
                       const std::vector<std::size_t>& piece_ends,
                       const std::function<void(std::size_t written)>& at_boundary = [](std::size_t) {});

// Piece ends every `chunk` bytes: how a buffered writer flushes.
std::vector<std::size_t> chunk_ends(std::size_t size, std::size_t chunk = 8192);

// A clock that moves only when told, and waits that return at once (and count themselves).
struct ManualTime {
  corvana_arena_client_lib::ParserRuntime::Clock::time_point now{};
  int sleeps = 0;
  corvana_arena_client_lib::ParserRuntime runtime();
};

}  // namespace corvana_test
