#include "model/table.h"

#include <stdexcept>

#include "common/text/strings.h"

namespace velorin::model {

std::string quote_identifier(const std::string& name) {
  return "`" + text::replace_all(name, "`", "``") + "`";
}

Table::Table(std::string name) : name_(std::move(name)) {}

Table& Table::add(const std::string& name, std::string type) {
  Column c;
  c.name = name;
  c.sql_type = std::move(type);
  columns_.push_back(std::move(c));
  return *this;
}

Table& Table::id() {
  add("id", "INT");
  last().auto_increment = true;
  return *this;
}
Table& Table::integer(const std::string& name) { return add(name, "INT"); }
Table& Table::string(const std::string& name, int length) {
  return add(name, "VARCHAR(" + std::to_string(length) + ")");
}
Table& Table::text(const std::string& name) { return add(name, "TEXT"); }
Table& Table::boolean(const std::string& name) { return add(name, "TINYINT(1)"); }
Table& Table::datetime(const std::string& name) { return add(name, "DATETIME"); }

Table& Table::null() { last().nullable = true; return *this; }
Table& Table::def(db::Value value) { last().default_value = std::move(value); return *this; }
Table& Table::def_now() { last().default_now = true; return *this; }
Table& Table::on_update() { last().set_on_update = true; return *this; }
Table& Table::index() { last().index = true; return *this; }
Table& Table::unique() { last().unique = true; return *this; }
Table& Table::fk(const std::string& table) { last().references = table; return *this; }
Table& Table::constraint(const std::string& name, std::vector<std::string> columns) {
  constraints_.push_back({name, std::move(columns)});
  return *this;
}
Table& Table::composite_index(std::vector<std::string> columns) {
  indexes_.push_back(std::move(columns));
  return *this;
}

const Column* Table::column(const std::string& name) const {
  for (const auto& c : columns_)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> Table::dependencies() const {
  std::vector<std::string> out;
  for (const auto& c : columns_)
    if (!c.references.empty() && c.references != name_) out.push_back(c.references);
  return out;
}

std::string Table::create_sql() const {
  std::vector<std::string> lines;
  for (const auto& c : columns_) {
    std::string line = "  " + quote_identifier(c.name) + " " + c.sql_type +
                       (c.nullable ? " NULL" : " NOT NULL");
    if (c.auto_increment) line += " AUTO_INCREMENT";
    lines.push_back(line);
  }
  lines.push_back("  PRIMARY KEY (`id`)");
  for (const auto& c : columns_) {
    if (c.auto_increment) continue;
    if (c.unique) {
      lines.push_back("  UNIQUE KEY " + quote_identifier("uq_" + name_ + "_" + c.name) + " (" +
                      quote_identifier(c.name) + ")");
    } else if (c.index || !c.references.empty()) {
      lines.push_back("  KEY " + quote_identifier("ix_" + name_ + "_" + c.name) + " (" +
                      quote_identifier(c.name) + ")");
    }
  }
  auto column_list = [](const std::vector<std::string>& columns) {
    std::vector<std::string> quoted;
    for (const auto& c : columns) quoted.push_back(quote_identifier(c));
    return text::join(quoted, ", ");
  };
  for (const auto& u : constraints_)
    lines.push_back("  CONSTRAINT " + quote_identifier(u.name) + " UNIQUE (" + column_list(u.columns) + ")");
  for (const auto& columns : indexes_)
    lines.push_back("  KEY " + quote_identifier("ix_" + name_ + "_" + text::join(columns, "_")) + " (" +
                    column_list(columns) + ")");
  for (const auto& c : columns_) {
    if (c.references.empty()) continue;
    lines.push_back("  CONSTRAINT " + quote_identifier("fk_" + name_ + "_" + c.name) + " FOREIGN KEY (" +
                    quote_identifier(c.name) + ") REFERENCES " + quote_identifier(c.references) +
                    " (`id`)");
  }
  return "CREATE TABLE IF NOT EXISTS " + quote_identifier(name_) + " (\n" + text::join(lines, ",\n") +
         "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
}

}  // namespace velorin::model
