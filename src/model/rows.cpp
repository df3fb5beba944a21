#include "model/rows.h"

#include <stdexcept>

#include "common/text/strings.h"
#include "model/schema.h"

namespace velorin::model {

namespace {

bool given(const Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return true;
  return false;
}

void check_columns(const Table& t, const Fields& fields) {
  for (const auto& [name, value] : fields)
    if (!t.column(name)) throw std::invalid_argument("table " + t.name() + " has no column " + name);
}

}  // namespace

int64_t insert_row(db::Transaction& tx, const std::string& table_name, const Fields& fields,
                   TimePoint now) {
  const Table& t = table(table_name);
  check_columns(t, fields);
  std::vector<std::string> names;
  db::Params values;
  for (const auto& [name, value] : fields) {
    names.push_back(quote_identifier(name));
    values.push_back(value);
  }
  for (const auto& c : t.columns()) {
    if (given(fields, c.name)) continue;
    if (c.default_now) {
      names.push_back(quote_identifier(c.name));
      values.push_back(db::to_value(now));
    } else if (c.default_value) {
      names.push_back(quote_identifier(c.name));
      values.push_back(*c.default_value);
    }
  }
  std::string placeholders;
  for (size_t i = 0; i < names.size(); ++i) placeholders += i ? ", ?" : "?";
  std::string sql = "INSERT INTO " + quote_identifier(t.name()) + " (" + text::join(names, ", ") +
                    ") VALUES (" + placeholders + ")";
  return tx.insert_params(sql, values);
}

uint64_t update_row(db::Transaction& tx, const std::string& table_name, int64_t id,
                    const Fields& fields, TimePoint now) {
  const Table& t = table(table_name);
  check_columns(t, fields);
  std::vector<std::string> sets;
  db::Params values;
  for (const auto& [name, value] : fields) {
    sets.push_back(quote_identifier(name) + " = ?");
    values.push_back(value);
  }
  for (const auto& c : t.columns()) {
    if (c.set_on_update && !given(fields, c.name)) {
      sets.push_back(quote_identifier(c.name) + " = ?");
      values.push_back(db::to_value(now));
    }
  }
  if (sets.empty()) return 0;
  values.push_back(db::to_value(id));
  return tx.execute_params("UPDATE " + quote_identifier(t.name()) + " SET " + text::join(sets, ", ") +
                               " WHERE id = ?",
                           values);
}

}  // namespace velorin::model
