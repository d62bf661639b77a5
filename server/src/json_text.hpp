#pragma once
// JSON text written straight into one buffer. The room's frequent messages (snapshots,
// envelopes) are built this way: a json::value tree costs an allocation per key and per
// longer text, and those allocations were most of the work of a broadcast.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clock.hpp"

namespace corvana::arena {

class JsonText {
 public:
  explicit JsonText(std::size_t capacity = 256);

  JsonText& begin_object() { return open('{'); }
  JsonText& end_object() { return close('}'); }
  JsonText& begin_array() { return open('['); }
  JsonText& end_array() { return close(']'); }
  // The key of the next member, one of the server's own names (written without escaping);
  // the value follows with one of the calls below.
  JsonText& key(std::string_view k) {
    separate();
    char* p = room(k.size() + 3);
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p[k.size()] = '"';
    p[k.size() + 1] = ':';
    after_value_ = false;
    return *this;
  }
  JsonText& string(std::string_view v);
  JsonText& number(std::int64_t v);
  JsonText& boolean(bool v) { return literal(v ? std::string_view("true") : std::string_view("false")); }
  JsonText& null() { return literal("null"); }
  // Text that is already JSON (a serialized value), written as it is.
  JsonText& raw(std::string_view json) { return literal(json); }
  JsonText& time(Millis t);  // ISO 8601 text
  JsonText& time_or_null(const std::optional<Millis>& t) { return t ? time(*t) : null(); }
  JsonText& string_or_null(const std::optional<std::string>& v) { return v ? string(*v) : null(); }
  JsonText& number_or_null(const std::optional<std::int64_t>& v) { return v ? number(*v) : null(); }

  std::size_t size() const { return size_; }
  // The text written so far; the writer is empty afterwards.
  std::string take();

 private:
  JsonText& open(char c) {
    separate();
    *room(1) = c;
    after_value_ = false;
    return *this;
  }
  JsonText& close(char c) {
    *room(1) = c;
    after_value_ = true;
    return *this;
  }
  JsonText& literal(std::string_view text) {
    separate();
    std::memcpy(room(text.size()), text.data(), text.size());
    after_value_ = true;
    return *this;
  }
  void separate() {
    if (after_value_) *room(1) = ',';
  }
  // Reserves n more bytes and returns where they start.
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    char* p = buffer_.get() + size_;
    size_ += n;
    return p;
  }
  void grow(std::size_t n);

  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0, capacity_ = 0;
  // A value was written at the current level, so the next one needs a comma.
  bool after_value_ = false;
};

// Appends `v` as a quoted JSON string, escaped as Boost.JSON escapes it.
void append_json_string(std::string& out, std::string_view v);
// Whether v is well-formed UTF-8, and v with every byte that is not part of a well-formed
// sequence replaced by U+FFFD: text from outside (a room id from a URL) may be neither,
// and every string the server writes must be.
bool valid_utf8(std::string_view v);
std::string replace_invalid_utf8(std::string_view v);

// One server message: {"type":…,"room_id":…,"payload":<payload_json>,"server_time":…}.
// "type" comes first in every message.
std::string envelope_text(std::string_view type, std::string_view room_id, std::string_view payload_json,
                          Millis server_time);

}  // namespace corvana::arena
