/*
 * Produces plays, the XML a tool would write for them and the keys a parser should report for
 * them, and rewrites files in visible steps. A test draws plays with varied_plays(), renders them
 * with today_update_file(), writes the text at the offsets from chunk_ends() and compares what
 * comes out with observation_key(). The plays are the same on each run, so a failure can be
 * repeated. ManualTime replaces the parser's clock and waits.
 */
#include "support/tool_files.hpp"

#include "parsers/daken/daken_item.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace corvana_test {

namespace {

// One pass over the characters, so the "&" of an entity just added is not escaped again. UTF-8
// titles pass through unchanged, since the bytes of multi-byte characters never equal these ASCII
// ones.
std::string escape_title(const std::string& title) {
  std::string out;
  for (char c : title) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

const char* difficulty_name(char letter) {
  switch (letter) {
    case 'B': return "BEGINNER";
    case 'N': return "NORMAL";
    case 'H': return "HYPER";
    case 'A': return "ANOTHER";
    // Stands for 'L' in the codes used here, but any other letter ends up here too.
    default: return "LEGGENDARIA";
  }
}

}  // namespace

std::string today_update_item(const Play& p) {
  return "<item>\r\n"
         "    <lv>12</lv>\r\n"
         "    <title>" + escape_title(p.title) + "</title>\r\n"
         "    <difficulty>" + p.code + "</difficulty>\r\n"
         "    <dp_unofficial_lv></dp_unofficial_lv>\r\n"
         "    <lamp>HARD</lamp>\r\n"
         "    <score>+" + std::to_string(p.score % 97) + "</score>\r\n"
         "    <opt>RANDOM / R-RANDOM</opt>\r\n"
         "    <bp>" + std::to_string(p.misscount) + "</bp>\r\n"
         "    <bpi>?""?</bpi>\r\n"
         "    <notes>2000</notes>\r\n"
         "    <score_cur>" + std::to_string(p.score) + "</score_cur>\r\n"
         "    <score_pre>" + std::to_string(p.score / 2) + "</score_pre>\r\n"
         "    <lamp_pre>CLEAR</lamp_pre>\r\n"
         "    <bp_pre>None</bp_pre>\r\n"
         "    <rank>AA</rank>\r\n"
         "</item>\r\n";
}

std::string today_update_file(const std::vector<Play>& oldest_first) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Results>\r\n";
  for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it) out += today_update_item(*it);
  return out + "</Results>\r\n";
}

std::string observation_key(const Play& p) {
  // Code "SPA" splits into "SP" and 'A', giving "SP::ANOTHER::" and so on, so a code needs at
  // least three characters. The title goes through the parser's own normalisation, as the
  // observations carry the normalised form.
  return p.code.substr(0, 2) + "::" + difficulty_name(p.code[2]) + "::" +
         corvana_arena_client_lib::daken::normalize_title(p.title) + "::" + std::to_string(p.score) + "::" +
         std::to_string(p.misscount);
}

std::vector<Play> varied_plays(int count) {
  static const char* const titles[] = {
      "Sleepless days",       "ZENITH",          "Zenith",        "1116",          "Apocalypse ～dirge of swans～",
      "R&B \"Forza\" 'n' <x>", "100％ minimoo-G", "☆Shining☆",     "Ø Lambda Λ μ",  "Evans  (Long ver.)",
      "♥LOVE2 シュガ→♥",        "Heavenly Sun",    "ピアノ協奏曲第１番", "ANIMUS！",       "Timepiece phase II (CN Ver.)"};
  static const char* const codes[] = {"SPA", "DPA", "SPH", "DPH", "SPL", "DPN", "SPN", "DPL"};
  std::vector<Play> plays;
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same sequence on every
  // platform.
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat quickly, the bottom three every 8 draws, which
    // would show in the choice among the 8 codes. The shift drops them.
    return state >> 8;
  };
  for (int i = 0; i < count; ++i) {
    // With 71 plays, number 35 is a copy of number 11. Leaving out index 0 keeps the copied index
    // below the current one; a count of 0 or 1 therefore has no replay.
    if (i == count / 2 && i > 0) {
      plays.push_back(plays[static_cast<std::size_t>(i) / 3]);  // the same chart, score and miss count again
      continue;
    }
    Play p;
    p.title = titles[next() % std::size(titles)];
    p.code = codes[next() % std::size(codes)];
    // Scores range from 1000 to 3999 and miss counts from 0 to 119. The order of the draws is part
    // of the result: swapping two of them changes the plays.
    p.score = 1000 + next() % 3000;
    p.misscount = next() % 120;
    plays.push_back(std::move(p));
  }
  return plays;
}

#ifdef _WIN32
// As the tools write on Windows: the file opened for writing (others may read), cut to nothing,
// then written piece by piece, each piece reaching the file system at once.
void rewrite_in_pieces(const std::filesystem::path& path, const std::string& content, const std::vector<std::size_t>& piece_ends,
                       const std::function<void(std::size_t)>& at_boundary) {
  // Sharing for reading lets the parser open the file while it is half written, and CREATE_ALWAYS
  // empties an existing file.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  at_boundary(0);
  std::size_t written = 0;
  for (std::size_t end : piece_ends) {
    while (written < end) {
      DWORD n = 0;
      // Zero bytes written counts as a failure, or the loop would never end.
      if (!::WriteFile(file, content.data() + written, static_cast<DWORD>(end - written), &n, nullptr) || n == 0) {
        ::CloseHandle(file);
        throw std::runtime_error("cannot write " + path.string());
      }
      written += n;
    }
    at_boundary(written);
  }
  ::CloseHandle(file);
}
#else
void rewrite_in_pieces(const std::filesystem::path& path, const std::string& content, const std::vector<std::size_t>& piece_ends,
                       const std::function<void(std::size_t)>& at_boundary) {
  // O_TRUNC empties the existing file in place instead of replacing it, so a reader that already
  // has it open sees it shrink.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  // Called while the file is empty and still open, the state a reader meets between the truncation
  // and the first write.
  at_boundary(0);
  std::size_t written = 0;
  for (std::size_t end : piece_ends) {
    while (written < end) {
      // write() may take fewer bytes than asked for, so the loop goes on until the piece is
      // complete and the callback sees exact boundaries.
      const ssize_t n = ::write(fd, content.data() + written, end - written);
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path.string());
      }
      written += static_cast<std::size_t>(n);
    }
    at_boundary(written);
  }
  ::close(fd);
}

#endif

std::vector<std::size_t> chunk_ends(std::size_t size, std::size_t chunk) {
  std::vector<std::size_t> ends;
  // Size 20000 with chunk 8192 gives 8192, 16384, 20000. The strict comparison avoids a doubled
  // end when the size is a multiple of the chunk, and size 0 gives a single 0. `chunk` must not be
  // 0, or the loop would not advance.
  for (std::size_t at = chunk; at < size; at += chunk) ends.push_back(at);
  ends.push_back(size);
  return ends;
}

corvana_arena_client_lib::ParserRuntime ManualTime::runtime() {
  corvana_arena_client_lib::ParserRuntime r;
  // Reads the member at each call, so a test moves the clock by assigning `now`. Both functions
  // hold `this`: the object must stay in place for as long as the runtime is used.
  r.now = [this] { return now; };
  r.sleep = [this](std::chrono::milliseconds) {
    ++sleeps;
    // True means that the wait ran its full length, not that a stop cut it short. The clock does
    // not advance by the wait.
    return true;
  };
  return r;
}

}  // namespace corvana_test
