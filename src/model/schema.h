// Every table of the database, in one place, in an order where each table follows the tables its
// foreign keys point to. Subsystems add their tables here as they land.
#pragma once

#include <string>
#include <vector>

#include "model/table.h"

namespace velorin::model {

const std::vector<Table>& schema();
// The table of that name; throws std::out_of_range for an unknown name.
const Table& table(const std::string& name);

}  // namespace velorin::model
