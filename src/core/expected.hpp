/*
 * Holds either a result or an error text in a two-slot variant and tells them apart by slot
 * number.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace corvana_arena_client_lib {

// A value or one plain error text: the shape of every fallible backend operation.
template <class T>
class [[nodiscard]] Expected {
 public:
  // Building by index keeps the slots distinct even when T is itself std::string.
  Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  static Expected failure(std::string error) { return Expected(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Check ok() first: std::get throws std::bad_variant_access for the slot not held.
  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const std::string& error() const { return std::get<1>(data_); }

 private:
  template <std::size_t I, class U>
  Expected(std::in_place_index_t<I> tag, U&& u) : data_(tag, std::forward<U>(u)) {}
  std::variant<T, std::string> data_;
};

}  // namespace corvana_arena_client_lib
