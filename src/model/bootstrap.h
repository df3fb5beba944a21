// Brings the configured database up to date: creates a missing database (MySQL/MariaDB), every
// missing table, the columns older databases lack, and moves legacy plain-text secrets into the
// secret envelope. Never drops or rewrites other data; safe to run any number of times and from
// several processes at once.
#pragma once

#include <string>

#include "common/config/context.h"

namespace velorin::model {

void ensure_database_and_tables(Context& context);

// The statement that creates a database of that name.
std::string create_database_sql(const std::string& database);

}  // namespace velorin::model
