#pragma once

// The spellings of play styles and difficulties that the tools and the chart master use.

#include <optional>
#include <string_view>

namespace corvana_arena_client_lib {

// "SP" for SP, SINGLE, SINGLEPLAY and "DP" for DP, DOUBLE, DOUBLEPLAY (trimmed, any case).
std::optional<std::string_view> normalize_play_style(std::string_view text);

// "BEGINNER" … "LEGGENDARIA" from a name, a letter or a three-letter form such as "SPA"
// (trimmed, any case, spaces, hyphens and low lines removed).
std::optional<std::string_view> normalize_difficulty(std::string_view text);

// Positions of the canonical names: SP 0, DP 1; BEGINNER 0 … LEGGENDARIA 4; -1 for other texts.
int play_style_index(std::string_view canonical);
int difficulty_index(std::string_view canonical);

inline constexpr std::string_view kPlayStyles[] = {"SP", "DP"};
inline constexpr std::string_view kDifficulties[] = {"BEGINNER", "NORMAL", "HYPER", "ANOTHER", "LEGGENDARIA"};

}  // namespace corvana_arena_client_lib
