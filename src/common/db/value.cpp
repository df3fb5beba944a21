#include "common/db/value.h"

#include <stdexcept>

#include "common/text/strings.h"

namespace velorin::db {

size_t Row::index_of(std::string_view column) const {
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == column) return i;
  throw std::out_of_range("no column " + std::string(column) + " in result");
}

bool Row::has(std::string_view column) const {
  for (const auto& name : *names_)
    if (name == column) return true;
  return false;
}

const std::optional<std::string>& Row::at(std::string_view column) const {
  return values_[index_of(column)];
}

std::string Row::str(std::string_view column) const { return at(column).value_or(""); }

std::optional<int64_t> Row::opt_integer(std::string_view column) const {
  const auto& v = at(column);
  if (!v) return std::nullopt;
  auto n = text::parse_int(*v);
  if (!n) throw std::runtime_error("column " + std::string(column) + " is not an integer");
  return *n;
}

int64_t Row::integer(std::string_view column) const { return opt_integer(column).value_or(0); }

int64_t Row::integer(size_t index) const {
  const auto& v = values_.at(index);
  if (!v) return 0;
  auto n = text::parse_int(*v);
  if (!n) throw std::runtime_error("column is not an integer");
  return *n;
}

double Row::real(std::string_view column) const {
  const auto& v = at(column);
  return v ? std::stod(*v) : 0.0;
}

std::optional<TimePoint> Row::time(std::string_view column) const {
  const auto& v = at(column);
  if (!v) return std::nullopt;
  return text::parse_db_time(*v);
}

}  // namespace velorin::db
