/*
 * Supplies the current time, random draws and the ISO 8601 text of a time. The string helpers for
 * times both go through format_iso8601, which fills a caller's buffer and leaves no terminating
 * zero, so its returned length is needed.
 */
#include "clock.hpp"

#include <chrono>
#include <cstdio>

namespace corvana::arena {

Millis SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::uint64_t SeededRandom::below(std::uint64_t bound) {
  // Each draw changes the engine, so the lock lets threads share one generator. A bound of 0 would
  // wrap bound - 1 to the largest value.
  std::lock_guard lock(mutex_);
  std::uniform_int_distribution<std::uint64_t> dist(0, bound - 1);
  return dist(engine_);
}

std::uint64_t random_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

namespace {

char* put_digits(char* out, long long v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out + width;
}

}  // namespace

// Snapshots carry a dozen times each, so the date is worked out by arithmetic (days to
// civil date, proleptic Gregorian) rather than through gmtime and printf.
std::size_t format_iso8601(char* out, Millis t) {
  constexpr Millis kDay = 86'400'000;
  // Rounds down for times before 1970 too: -1 gives day -1 and 86,399,999 ms into it, not a
  // negative time of day.
  Millis days = t >= 0 ? t / kDay : (t - (kDay - 1)) / kDay;
  Millis in_day = t - days * kDay;
  // Counting years from 1 March puts the leap day last. Day 0 gives z 719468, era 4, yoe 369, doy
  // 306 and mp 10: 1 January, where the March-based year 1969 becomes 1970.
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char* p = out;
  // The text after the year takes exactly 20 characters, which is why the year may use only
  // kIso8601Max - 20.
  if (year < 0 || year > 9999) {
    // Outside four-digit years: printf chooses the width, as it always did.
    p += std::snprintf(p, kIso8601Max - 20, "%04lld", year);
  } else {
    p = put_digits(p, year, 4);
  }
  *p++ = '-';
  p = put_digits(p, month, 2);
  *p++ = '-';
  p = put_digits(p, day, 2);
  *p++ = 'T';
  p = put_digits(p, in_day / 3'600'000, 2);
  *p++ = ':';
  p = put_digits(p, in_day / 60'000 % 60, 2);
  *p++ = ':';
  p = put_digits(p, in_day / 1000 % 60, 2);
  *p++ = '.';
  p = put_digits(p, in_day % 1000, 3);
  *p++ = 'Z';
  return static_cast<std::size_t>(p - out);
}

void append_iso8601(std::string& out, Millis t) {
  char buf[kIso8601Max];
  out.append(buf, format_iso8601(buf, t));
}

std::string iso8601(Millis t) {
  std::string out;
  out.reserve(24);
  append_iso8601(out, t);
  return out;
}

// The alphabet must not be empty, since below needs a bound above 0.
std::string random_text(Random& rng, std::string_view alphabet, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[rng.below(alphabet.size())]);
  return out;
}

}  // namespace corvana::arena
