#pragma once
// Time and randomness sources. Rules that depend on them take these interfaces so
// tests can pin the clock and the draws.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace corvana::arena {

// Milliseconds since the Unix epoch.
using Millis = std::int64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Millis now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  Millis now_ms() const override;
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Millis start) : now_(start) {}
  Millis now_ms() const override { return now_.load(); }
  void set(Millis t) { now_.store(t); }
  void advance(Millis d) { now_.fetch_add(d); }

 private:
  std::atomic<Millis> now_;
};

class Random {
 public:
  virtual ~Random() = default;
  // Uniform in [0, bound); bound > 0.
  virtual std::uint64_t below(std::uint64_t bound) = 0;
};

class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t below(std::uint64_t bound) override;

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

// A seed from the operating system's entropy source.
std::uint64_t random_seed();

// "2026-12-15T13:16:40.123Z"
std::string iso8601(Millis t);
void append_iso8601(std::string& out, Millis t);
// Writes the same text to `out`, which has room for kIso8601Max bytes; returns its length.
inline constexpr std::size_t kIso8601Max = 48;
std::size_t format_iso8601(char* out, Millis t);

// Random text of `length` characters drawn from `alphabet`.
std::string random_text(Random& rng, std::string_view alphabet, std::size_t length);

}  // namespace corvana::arena
