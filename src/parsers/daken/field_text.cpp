/*
 * Cuts items and fields out of the text by searching for literal tags, and decodes character
 * references only once a field has been isolated. Items are handed out as views of the file's
 * text, while a field is copied into a new string as its references are replaced. Because decoding
 * comes last, an encoded "&lt;" inside a field cannot be mistaken for the start of a tag.
 */
#include "parsers/daken/field_text.hpp"

#include "text/unicode.hpp"

#include <cstdint>

namespace corvana_arena_client_lib::daken {

namespace {

constexpr std::string_view kItemOpen = "<item>";
constexpr std::string_view kItemClose = "</item>";

// Gives -1 for a character that is no digit in this base: "a" is 10, which passes in base 16 but
// not in base 10.
int digit_value(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// An unsigned 32-bit number with an optional leading "+"; nothing for anything else.
std::optional<std::uint32_t> parse_u32(std::string_view digits, unsigned base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // The running value never exceeds 32 bits before this step, so the 64-bit sum cannot wrap
    // before the range test.
    value = value * base + static_cast<unsigned>(d);
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Takes the name without its "&" and ";". The five names are matched in lower case only; "#x26" is
// read in base 16 as 38 and gives "&", and a bare "#" has no digits and gives nothing.
std::optional<std::string> named_reference(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view number = name.substr(1);
  unsigned base = 10;
  if (number.starts_with('x') || number.starts_with('X')) {
    number.remove_prefix(1);
    base = 16;
  }
  const auto code = parse_u32(number, base);
  // Unicode ends at 10FFFF, and D800 to DFFF are surrogates, which have no valid UTF-8 form.
  if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
  std::string out;
  text::append_utf8(out, static_cast<char32_t>(*code));
  return out;
}

}  // namespace

// The views point into file_text, which must outlive them. A text without items gives an empty
// list, not nullopt.
std::optional<std::vector<std::string_view>> split_items(std::string_view file_text) {
  std::vector<std::string_view> items;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = file_text.find(kItemOpen, from);
    if (open == std::string_view::npos) return items;
    const std::size_t content = open + kItemOpen.size();
    const std::size_t close = file_text.find(kItemClose, content);
    if (close == std::string_view::npos) return std::nullopt;
    items.push_back(file_text.substr(content, close - content));
    // Searching resumes behind the end tag, so an opening tag inside an item's content does not
    // start another item.
    from = close + kItemClose.size();
  }
}

// One pass from left to right; replaced text is not scanned again, so "&amp;lt;" becomes "&lt;"
// and not "<".
Expected<std::string> replace_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, amp - at));
    // The next semicolon ends the name however far away it is: in "a & b; c" the name is " b",
    // which is reported as unsupported.
    const std::size_t semicolon = text.find(';', amp + 1);
    if (semicolon == std::string_view::npos) {
      return Expected<std::string>::failure("inf_daken_counter item contains an unterminated XML entity.");
    }
    const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
    auto replacement = named_reference(name);
    if (!replacement) {
      return Expected<std::string>::failure("inf_daken_counter item contains an unsupported XML entity: &" + std::string(name) + ";");
    }
    out += *replacement;
    at = semicolon + 1;
  }
}

Expected<std::string> read_field(std::string_view item, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t start = item.find(open);
  if (start == std::string_view::npos) {
    return Expected<std::string>::failure("inf_daken_counter item is missing " + open + ".");
  }
  const std::size_t content = start + open.size();
  // Searched from the content onwards, so an end tag standing before the start tag is not taken
  // for its partner.
  const std::size_t end = item.find(close, content);
  if (end == std::string_view::npos) {
    return Expected<std::string>::failure("inf_daken_counter item is missing " + close + ".");
  }
  // Trimming comes first, so white space written as a reference at either end is kept.
  return replace_character_references(text::trim_view(item.substr(content, end - content)));
}

}  // namespace corvana_arena_client_lib::daken
