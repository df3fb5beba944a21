// A declarative description of one table: columns with their types, nullability, defaults,
// keys and foreign keys. The schema is built from these, and inserts and updates use them to
// apply the system's defaults ("now", "queued" ...) and the "set on update" columns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/db/value.h"

namespace velorin::model {

struct Column {
  std::string name;
  std::string sql_type;  // INT, VARCHAR(180), TEXT, TINYINT(1), DATETIME
  bool nullable = false;
  bool auto_increment = false;
  std::optional<db::Value> default_value;  // applied by inserts when the column is not given
  bool default_now = false;
  bool set_on_update = false;
  bool index = false;
  bool unique = false;
  std::string references;  // foreign key target table
};

struct UniqueConstraint {
  std::string name;
  std::vector<std::string> columns;
};

class Table {
 public:
  explicit Table(std::string name);

  // Column builders; each returns the table so calls chain, and modifiers apply to the last column.
  Table& id();
  Table& integer(const std::string& name);
  Table& string(const std::string& name, int length);
  Table& text(const std::string& name);
  Table& boolean(const std::string& name);
  Table& datetime(const std::string& name);

  Table& null();
  Table& def(db::Value value);
  Table& def_now();
  Table& on_update();
  Table& index();
  Table& unique();
  Table& fk(const std::string& table);
  Table& constraint(const std::string& name, std::vector<std::string> columns);
  Table& composite_index(std::vector<std::string> columns);

  const std::string& name() const { return name_; }
  const std::vector<Column>& columns() const { return columns_; }
  const Column* column(const std::string& name) const;
  std::vector<std::string> dependencies() const;

  std::string create_sql() const;

 private:
  Table& add(const std::string& name, std::string type);
  Column& last() { return columns_.back(); }

  std::string name_;
  std::vector<Column> columns_;
  std::vector<UniqueConstraint> constraints_;
  std::vector<std::vector<std::string>> indexes_;
};

// "`name`" with every back-quote doubled, so the name cannot leave the quoted identifier.
std::string quote_identifier(const std::string& name);

}  // namespace velorin::model
