/*
 * Writes JSON text by appending to one growing buffer, with commas placed by a single flag instead
 * of a stack of levels. Strings are scanned first: plain ones are copied whole, others go through
 * escaping, and malformed UTF-8 is replaced before that. envelope_text shows the usual path: build
 * the object member by member, then take the text out.
 */
#include "json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvana::arena {

namespace {

// Bytes that JSON text cannot carry as they are: the quote, the backslash and controls.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  // Indexed by unsigned byte value; callers cast from char first, since a negative char would
  // index outside the table.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// The length of the well-formed UTF-8 sequence at v[i], or 0 when there is none.
std::size_t utf8_sequence(std::string_view v, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(v[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first so that a sequence cut off by the end of the text is never read
  // past: E2 82 at the end needs three bytes and gives 0.
  if (i + n > v.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

bool valid_utf8(std::string_view v) {
  for (std::size_t i = 0; i < v.size();) {
    auto n = utf8_sequence(v, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size();) {
    auto n = utf8_sequence(v, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so the bytes after it are judged afresh: E2 82 41 becomes two
      // replacement characters and then A.
      ++i;
    } else {
      out.append(v.data() + i, n);
      i += n;
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view v) {
  // Recurses once at most, because the replaced text is well-formed.
  if (!valid_utf8(v)) return append_json_string(out, replace_invalid_utf8(v));
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < v.size() && !kNeedsEscape[static_cast<unsigned char>(v[i])]) ++i;
  if (i == v.size()) {
    // The usual case: nothing to escape, one copy.
    out.reserve(out.size() + v.size() + 2);
    out.push_back('"');
    out.append(v);
    out.push_back('"');
    return;
  }
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of characters that need no escape
  for (; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    if (!kNeedsEscape[c]) continue;
    // Flushes the untouched run before this byte; the next run starts just after it.
    out.append(v.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        // Only control bytes without a short form get here, so two hex digits are enough: 0x1F
        // ends in 1f.
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(v.data() + plain, v.size() - plain);
  out.push_back('"');
}

JsonText::JsonText(std::size_t capacity)
    : buffer_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

void JsonText::grow(std::size_t n) {
  // Doubling keeps repeated small writes cheap, and the second term covers one large write: with
  // 256 bytes of capacity, 250 used and 300 wanted, the new capacity is 550. Pointers from earlier
  // room() calls are invalid afterwards.
  std::size_t capacity = std::max(capacity_ * 2, size_ + n);
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(bigger.get(), buffer_.get(), size_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

std::string JsonText::take() {
  std::string out(buffer_.get(), size_);
  // The buffer and its capacity stay, so the writer can be used again without a new allocation.
  size_ = 0;
  after_value_ = false;
  return out;
}

JsonText& JsonText::string(std::string_view v) {
  // The scan may stop before ascii is settled; that does no harm, as plain is then false and
  // decides alone.
  bool plain = true, ascii = true;
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    if (kNeedsEscape[b]) {
      plain = false;
      break;
    }
    if (b >= 0x80) ascii = false;
  }
  if (!plain || (!ascii && !valid_utf8(v))) {
    std::string quoted;
    append_json_string(quoted, v);
    // literal() writes the separating comma itself, so separate() must not be called on this path.
    return literal(quoted);
  }
  separate();
  char* p = room(v.size() + 2);
  *p = '"';
  std::memcpy(p + 1, v.data(), v.size());
  p[v.size() + 1] = '"';
  after_value_ = true;
  return *this;
}

JsonText& JsonText::number(std::int64_t v) {
  // The longest value, the lowest int64, takes 20 characters, so the conversion cannot run out of
  // space.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return literal(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

JsonText& JsonText::time(Millis t) {
  separate();
  // Formatted on the stack first, because room() needs the exact length and that is known only
  // afterwards.
  char buf[kIso8601Max + 2];
  buf[0] = '"';
  std::size_t n = format_iso8601(buf + 1, t);
  buf[n + 1] = '"';
  std::memcpy(room(n + 2), buf, n + 2);
  after_value_ = true;
  return *this;
}

std::string envelope_text(std::string_view type, std::string_view room_id, std::string_view payload_json,
                          Millis server_time) {
  // Keys and punctuation take 52 of the 96 extra bytes and the rest is for the time; if escaping
  // lengthens a text, the buffer grows.
  JsonText w(payload_json.size() + room_id.size() + type.size() + 96);
  w.begin_object()
      .key("type")
      .string(type)
      .key("room_id")
      .string(room_id)
      .key("payload")
      .raw(payload_json)
      .key("server_time")
      .time(server_time)
      .end_object();
  return w.take();
}

}  // namespace corvana::arena
