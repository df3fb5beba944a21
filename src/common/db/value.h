// Statement parameters and result rows. Parameters are converted from plain C++ values; result
// columns arrive as text (or null) and are read through typed accessors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/text/time.h"

namespace velorin::db {

using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

inline Value to_value(std::nullptr_t) { return nullptr; }
inline Value to_value(bool v) { return int64_t{v ? 1 : 0}; }
inline Value to_value(int v) { return int64_t{v}; }
inline Value to_value(long v) { return int64_t{v}; }
inline Value to_value(long long v) { return int64_t{v}; }
inline Value to_value(unsigned v) { return int64_t{v}; }
inline Value to_value(unsigned long v) { return static_cast<int64_t>(v); }
inline Value to_value(double v) { return v; }
inline Value to_value(const char* v) { return v ? Value(std::string(v)) : Value(nullptr); }
inline Value to_value(std::string_view v) { return std::string(v); }
inline Value to_value(const std::string& v) { return v; }
inline Value to_value(std::string&& v) { return std::move(v); }
inline Value to_value(TimePoint t) { return text::format_db_time(t); }
inline Value to_value(const Value& v) { return v; }
template <typename T>
Value to_value(const std::optional<T>& v) {
  return v ? to_value(*v) : Value(nullptr);
}

using Params = std::vector<Value>;

template <typename... Args>
Params params(Args&&... args) {
  Params out;
  out.reserve(sizeof...(args));
  (out.push_back(to_value(std::forward<Args>(args))), ...);
  return out;
}

class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names,
      std::vector<std::optional<std::string>> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  const std::vector<std::string>& names() const { return *names_; }
  bool has(std::string_view column) const;

  const std::optional<std::string>& at(size_t index) const { return values_.at(index); }
  const std::optional<std::string>& at(std::string_view column) const;
  bool is_null(std::string_view column) const { return !at(column).has_value(); }

  // Null reads as the empty text, 0, false or nullopt.
  std::string str(std::string_view column) const;
  std::optional<std::string> opt_str(std::string_view column) const { return at(column); }
  int64_t integer(std::string_view column) const;
  std::optional<int64_t> opt_integer(std::string_view column) const;
  double real(std::string_view column) const;
  bool flag(std::string_view column) const { return integer(column) != 0; }
  std::optional<TimePoint> time(std::string_view column) const;

  std::string str(size_t index) const { return values_.at(index).value_or(""); }
  int64_t integer(size_t index) const;

 private:
  size_t index_of(std::string_view column) const;
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<std::optional<std::string>> values_;
};

using Rows = std::vector<Row>;

}  // namespace velorin::db
