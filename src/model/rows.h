// Inserts and updates by table description: the column names come from the schema (never from
// input), the system's defaults fill the columns an insert leaves out, and an update writes the
// current time into the table's "set on update" columns.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/db/transaction.h"
#include "common/text/time.h"

namespace velorin::model {

using Fields = std::vector<std::pair<std::string, db::Value>>;

// Gives the new row's id. Throws std::invalid_argument for a column the table does not have.
int64_t insert_row(db::Transaction& tx, const std::string& table, const Fields& fields,
                   TimePoint now = utc_now());

// Updates one row by id; gives the number of rows changed.
uint64_t update_row(db::Transaction& tx, const std::string& table, int64_t id, const Fields& fields,
                    TimePoint now = utc_now());

}  // namespace velorin::model
